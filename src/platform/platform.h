// What the operating system gives: folders, the user, files written whole, random bytes,
// programs on PATH and processes. One interface, a header a concern; the implementation for the
// host system is picked by the build (unix/ now).
#pragma once

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/processes.h"
#include "platform/random.h"
#include "platform/resources.h"
#include "platform/threads.h"
#include "platform/users.h"
