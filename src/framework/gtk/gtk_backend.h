// The desktop binding of the framework: GTK 3 windows showing WebKitGTK webviews, the app's
// two local schemes, the page bridge, dialogs, notifications and WebDriver automation.
#pragma once

#include <memory>

#include "framework/app.h"
#include "support/expected.h"

namespace zeph::framework::gtk {

// Set to "1", the webviews can be driven by WebKitWebDriver (automation sessions).
inline constexpr const char* kAutomationEnv = "ZEPHFORGE_AUTOMATION";

// Opens the display and prepares the webview profile of `context`; fails without a display.
// Call on the main thread, once.
Expected<std::unique_ptr<Backend>> make_backend(const AppContext& context);

}  // namespace zeph::framework::gtk
