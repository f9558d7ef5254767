// The built web front end, compiled into the program by the build (a generated table).
#pragma once

#include "framework/context.h"

namespace zeph::desktop {

framework::EmbeddedAssets embedded_assets();

}  // namespace zeph::desktop
