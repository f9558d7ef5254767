// The text clipboard for the terminal's copy and paste, and images put on it before their path
// is typed into a terminal. The system's clipboard is the framework backend's.
#pragma once

#include <string>

#include "framework/app.h"

namespace zeph::commands {

// read_clipboard: the clipboard's text, "" when it holds none. The clipboard's owner may be
// another program, so the answer comes later, from the main loop, never from a nested one.
void read_clipboard(framework::App& app, framework::Responder respond);
// write_clipboard {text}: null.
Expected<void> write_clipboard(framework::App& app, const std::string& text);
// copy_image_to_clipboard {path}: null, or "Failed to copy image to clipboard: <reason>" when
// the file cannot be read as an image.
Expected<void> copy_image_to_clipboard(framework::App& app, const std::string& path);

// read_clipboard, write_clipboard and copy_image_to_clipboard.
void register_clipboard_commands(framework::CommandRegistry& commands);

}  // namespace zeph::commands
