// Sleep prevention: the system stays awake and the display on for the rest of the process.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zeph::desktop {

// Asks logind for a "sleep:idle" inhibitor (system bus) and the session's screen saver for an
// inhibit (session bus), each where present, and holds both until the process ends. Returns at
// once; the answers arrive through the main loop, and then `done` gets nothing when both hold,
// else what failed.
void prevent_sleep(std::function<void(std::optional<std::string> failure)> done);

// The same, reporting with one "[Power] ..." line.
void prevent_sleep();

}  // namespace zeph::desktop
