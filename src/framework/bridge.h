// The page bridge: the script injected at document start into the app's own top frame, the
// messages it posts, and the scripts that answer it. A per-load secret that only that
// script holds marks its messages; a message without it (from another frame or origin,
// which can reach the message handler too) runs nothing and is rejected.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/commands.h"
#include "framework/events.h"
#include "support/expected.h"

namespace zeph::framework {

// The name of the webview's script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandler = "zeph";

// The message bridge script for one load, holding `secret`. `page_settings`, the text of a JSON
// object, becomes the page's frozen window.__ZEPH_SETTINGS__.
std::string bridge_script(std::string_view secret, std::string_view page_settings = "{}");

// One decoded call from the page.
struct BridgeCall {
    std::string command;
    Json args = Json::object();
    std::optional<std::vector<std::uint8_t>> raw;
    std::map<std::string, std::string, std::less<>> unreadable;  // see Invocation
};

inline constexpr std::string_view kUnauthorizedCall = "Unauthorized bridge call";

// Reads a posted message; an unparsable one, or one whose secret differs, fails with
// kUnauthorizedCall or a short reason. A string holding a lone UTF-16 surrogate escape (which
// the page's JSON.stringify writes for half a pair) does not spoil the call: its member of args
// becomes unreadable, so the command answers with the invalid-arguments message.
Expected<BridgeCall> parse_bridge_message(std::string_view text, std::string_view secret);

// The reply text the bridge turns into a resolved or rejected promise.
std::string bridge_reply(const CommandResult& result);

// The script that hands one batch of events to the page's callbacks.
std::string delivery_script(const std::vector<PageDelivery>& deliveries);

// JSON text that never fails on invalid UTF-8 (replaced), as output of terminals may hold.
std::string safe_dump(const Json& value);
// The JSON text of a string of valid UTF-8, the same as safe_dump's; nothing for invalid text.
std::optional<std::string> json_string(std::string_view text);

// A start-up stage that the page reached, `age_ms` milliseconds before it answered.
struct PageMark {
    std::string stage;
    double age_ms = 0;
    bool operator==(const PageMark&) const = default;
};

// The page's start-up marks as its first-paint probe answers them: a JSON array of
// [stage, age in milliseconds] pairs. Only stages of printable ASCII, 1 to 64 characters, with a
// finite age of 0 or more count, at most 16 of them; anything else is left out.
std::vector<PageMark> parse_page_marks(std::string_view text);

}  // namespace zeph::framework
