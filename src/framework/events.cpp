#include "framework/events.h"
