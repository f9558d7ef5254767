#include "lib/commands.h"

#include "commands/api_proxy/api_proxy.h"
#include "commands/clipboard/clipboard.h"
#include "commands/device_info/device_info.h"
#include "commands/display/display.h"
#include "commands/mobile_devices/mobile_devices.h"
#include "commands/projects/projects.h"
#include "commands/screen_clip/screen_clip.h"
#include "commands/speech/speech.h"
#include "commands/stock_photos/stock_photos.h"
#include "commands/tools/tools.h"
#include "commands/website_capture/website_capture.h"
#include "companion/commands.h"
#include "debug_log/debug_log.h"
#include "discovery/discovery.h"
#include "env_vault/commands.h"
#include "github/commands.h"
#include "installer/installer.h"
#include "preview/window.h"
#include "pty/commands.h"
#include "pty/session_commands.h"

namespace zeph::desktop {

void register_commands(framework::CommandRegistry& commands) {
    pty::register_commands(commands);
    pty::register_session_commands(commands);
    debug_log::register_commands(commands);
    zeph::commands::register_clipboard_commands(commands);
    webcam::register_webcam_commands(commands);
    zeph::commands::register_project_commands(commands);
    zeph::commands::register_mobile_device_commands(commands);
    env_vault::register_env_vault_commands(commands);
    preview::register_preview_commands(commands);
    github::register_github_commands(commands);
    zeph::commands::register_speech_commands(commands);
    zeph::commands::register_api_proxy_command(commands);
    zeph::commands::register_stock_photo_commands(commands);
    zeph::commands::register_display_commands(commands);
    zeph::commands::register_screen_clip_commands(commands);
    zeph::commands::register_website_capture_commands(commands);
    zeph::commands::register_device_info_command(commands);
    zeph::commands::register_tool_commands(commands);
    installer::register_installer_commands(commands);
    discovery::register_discovery_commands(commands);
}

}  // namespace zeph::desktop
