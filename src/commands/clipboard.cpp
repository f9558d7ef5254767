#include "commands/clipboard.h"

namespace zeph::commands {

using framework::CommandResult;
using framework::Invocation;
using framework::Json;
using framework::Responder;

void read_clipboard(framework::App& app, Responder respond) {
    app.backend().read_clipboard_text([respond = std::move(respond)](std::string text) { respond(Json(text)); });
}

CommandResult write_clipboard(framework::App& app, const std::string& text) {
    if (auto r = app.backend().write_clipboard_text(text); !r) return framework::command_error(r.error().message);
    return Json(nullptr);
}

CommandResult copy_image_to_clipboard(framework::App& app, const std::string& path) {
    if (auto r = app.backend().write_clipboard_image(path); !r)
        return framework::command_error("Failed to copy image to clipboard: " + r.error().message);
    return Json(nullptr);
}

void add_clipboard_commands(framework::CommandRegistry& registry) {
    registry.add_deferred("read_clipboard", [](Invocation inv, Responder respond) { read_clipboard(*inv.app, respond); });
    registry.add_sync("write_clipboard", [](const Invocation& inv) -> CommandResult {
        auto text = ZEPH_TRY(inv.arg<std::string>("text"));
        return write_clipboard(*inv.app, text);
    });
    registry.add_sync("copy_image_to_clipboard", [](const Invocation& inv) -> CommandResult {
        auto path = ZEPH_TRY(inv.arg<std::string>("path"));
        return copy_image_to_clipboard(*inv.app, path);
    });
}

}  // namespace zeph::commands
