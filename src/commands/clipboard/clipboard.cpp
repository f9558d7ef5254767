#include "commands/clipboard/clipboard.h"

#include "framework/command_table.h"

namespace zeph::commands {

using framework::App;
using framework::Json;
using framework::Responder;

void read_clipboard(App& app, Responder respond) {
    app.backend().read_clipboard_text([respond = std::move(respond)](std::string text) { respond(Json(text)); });
}

Expected<void> write_clipboard(App& app, const std::string& text) { return app.backend().write_clipboard_text(text); }

Expected<void> copy_image_to_clipboard(App& app, const std::string& path) {
    if (auto r = app.backend().write_clipboard_image(path); !r)
        return fail(r.error().with_prefix("Failed to copy image to clipboard: "));
    return {};
}

void register_clipboard_commands(framework::CommandRegistry& commands) {
    commands.add_deferred("read_clipboard",
                          [](framework::Invocation inv, Responder respond) { read_clipboard(*inv.app, std::move(respond)); });
    framework::sync_command(commands, "write_clipboard", {"text"},
                            [](App& app, std::string text) { return write_clipboard(app, text); });
    framework::sync_command(commands, "copy_image_to_clipboard", {"path"},
                            [](App& app, std::string path) { return copy_image_to_clipboard(app, path); });
}

}  // namespace zeph::commands
