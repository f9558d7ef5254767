// Every command the desktop registers holds its name, mode and argument keys and kinds, in
// reading order, as the page's command table has them; a mode that flips or a key renamed fails.
#include "lib/commands.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

namespace zeph::desktop {
namespace {

using framework::ArgumentSpec;
using framework::Command;

struct Row {
    const char* name;
    const char* mode;  // "sync" or "async"
    std::vector<ArgumentSpec> arguments;
};

// The page's command table, one row per command.
const Row kTable[] = {
    {"create_pty",
     "async",
     {{"id", "text"},
      {"rows", "u16"},
      {"cols", "u16"},
      {"title", "text?"},
      {"cwd", "text?"},
      {"persistentName", "text?"},
      {"reattach", "flag?"},
      {"toolId", "text?"},
      {"autoApprove", "flag?"}}},
    {"write_pty", "sync", {{"id", "text"}, {"data", "text"}}},
    {"resize_pty", "sync", {{"id", "text"}, {"rows", "u16"}, {"cols", "u16"}}},
    {"close_pty", "sync", {{"id", "text"}}},
    // The view's acknowledgement of the output its widget has taken in (flow control).
    {"ack_pty", "sync", {{"id", "text"}, {"count", "u32"}}},
    {"kill_session", "async", {{"name", "text"}}},
    {"kill_daemon_session", "async", {{"name", "text"}}},
    {"list_daemon_sessions", "async", {}},
    {"update_daemon_session", "async", {{"name", "text"}, {"title", "text?"}, {"toolId", "text?"}}},
    {"get_session_cwd", "async", {{"session", "text"}}},
    {"list_sessions", "sync", {}},
    {"scan_network", "async", {}},
    {"webcam_status", "async", {}},
    {"webcam_token", "async", {}},
    {"webcam_devices", "async", {}},
    {"webcam_list_windows", "async", {}},
    {"webcam_configure",
     "async",
     {{"videoDevice", "text?"},
      {"audioDevice", "text?"},
      {"resolution", "text?"},
      {"framerate", "u32?"},
      {"sourceType", "text?"}}},
    {"webcam_start", "async", {}},
    {"webcam_end_viewer", "async", {{"viewer", "text"}}},
    {"webcam_stop", "async", {}},
    {"list_project_folders", "sync", {}},
    {"create_project_folder", "sync", {{"name", "text"}}},
    {"list_zephfiles", "sync", {}},
    {"reveal_in_file_manager", "sync", {{"path", "text"}}},
    {"check_tools", "sync", {{"tools", "texts"}}},
    {"install_ai_tool", "async", {{"toolId", "text"}}},
    {"env_vault_has_password", "sync", {}},
    {"env_vault_set_password", "async", {{"password", "text"}}},
    {"env_vault_verify_password", "async", {{"password", "text"}}},
    // Only with the session token: without it a reset and a new password would open the vault.
    {"env_vault_reset_password", "sync", {{"token", "text"}}},
    {"env_vault_check_env_file", "sync", {{"dir", "text"}}},
    {"env_vault_ensure_file", "sync", {{"dir", "text"}}},
    {"env_vault_list_keys", "sync", {{"token", "text"}, {"dir", "text"}}},
    {"env_vault_reveal_value", "sync", {{"token", "text"}, {"dir", "text"}, {"key", "text"}}},
    {"env_vault_set_entry", "sync", {{"token", "text"}, {"dir", "text"}, {"key", "text"}, {"value", "text"}}},
    {"env_vault_delete_entry", "sync", {{"token", "text"}, {"dir", "text"}, {"key", "text"}}},
    {"env_vault_toggle_entry", "sync", {{"token", "text"}, {"dir", "text"}, {"key", "text"}, {"active", "flag"}}},
    {"github_device_start", "async", {}},
    // The pace the caller keeps, so that a "slow_down" can answer the slower one to keep.
    {"github_device_poll", "async", {{"deviceCode", "text"}, {"interval", "u32?"}}},
    {"github_auth_status", "async", {}},
    {"github_get_token", "async", {}},
    {"github_disconnect", "async", {}},
    {"github_list_repos", "async", {{"page", "u32?"}}},
    {"github_create_repo", "async", {{"name", "text"}, {"description", "text?"}, {"private", "flag"}}},
    {"github_check_repo", "async", {{"projectDir", "text"}}},
    {"github_push_repo", "async", {{"projectDir", "text"}, {"cloneUrl", "text"}}},
    {"preview_navigate", "async", {{"url", "text"}}},
    {"preview_reload", "async", {}},
    {"preview_split", "async", {}},
    {"preview_get_url", "async", {}},
    {"preview_close", "async", {}},
    {"preview_eval", "async", {{"js", "text"}}},
    {"preview_resize", "async", {{"width", "number"}, {"height", "number"}}},
    {"preview_screenshot_and_send", "async", {}},
    {"capture_screenshot", "async", {}},
    {"capture_website", "async", {{"url", "text"}}},
    {"tts_speak", "async", {{"text", "text"}}},
    {"tts_stop", "sync", {}},
    {"transcribe_audio", "async", {{"audioData", "bytes"}}},
    {"search_pexels", "async", {{"query", "text"}, {"page", "u32"}, {"perPage", "u32"}}},
    {"download_pexels_image", "async", {{"url", "text"}, {"projectDir", "text"}, {"filename", "text"}}},
    {"read_clipboard", "sync", {}},
    {"write_clipboard", "sync", {{"text", "text"}}},
    {"copy_image_to_clipboard", "sync", {{"path", "text"}}},
    {"get_device_info", "async", {}},
    {"api_proxy", "async", {{"path", "text"}, {"body", "json"}, {"token", "text"}}},
    {"wake_display", "async", {}},
    {"list_android_devices", "async", {}},
    {"list_ios_devices", "async", {}},
    {"debug_log_to_disk", "sync", {{"line", "text"}}},
};

// A deferred command starts on the main thread inside the call like a synchronous one; only
// its answer may come later, from the main loop (the clipboard's owner answers in its time).
std::string mode_of(const Command& command) { return command.mode == Command::Mode::Async ? "async" : "sync"; }

std::string describe(const std::vector<ArgumentSpec>& arguments) {
    std::string out;
    for (auto& a : arguments) out += (out.empty() ? "" : ", ") + a.key + " " + a.kind;
    return "(" + out + ")";
}

TEST(DesktopCommands, EveryRegisteredCommandHasItsRowsNameModeAndArguments) {
    std::map<std::string, const Row*> rows;
    for (const Row& row : kTable) ASSERT_TRUE(rows.emplace(row.name, &row).second) << row.name;
    ASSERT_EQ(rows.size(), 70u);
    EXPECT_EQ(std::count_if(std::begin(kTable), std::end(kTable), [](const Row& r) { return r.mode == std::string("sync"); }),
              24);

    framework::CommandRegistry commands;
    register_commands(commands);
    ASSERT_FALSE(commands.names().empty());
    for (const std::string& name : commands.names()) {
        auto row = rows.find(name);
        ASSERT_NE(row, rows.end()) << name << " is no command of the table";
        const Command* command = commands.find(name);
        EXPECT_EQ(mode_of(*command), row->second->mode) << name;
        // Typed commands declare their arguments; the others take none.
        EXPECT_EQ(describe(command->arguments), describe(row->second->arguments)) << name;
    }
}

}  // namespace
}  // namespace zeph::desktop
