// Messages from any frame reach the bridge's handler, and a page answers the first-paint probe:
// none may crash the readers, and only a message carrying the secret may pass.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/assets.h"
#include "framework/bridge.h"
#include "framework/policy.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view secret = "5f2b9c";
    auto call = zeph::framework::parse_bridge_message(text, secret);
    if (call && text.find(secret) == std::string_view::npos) __builtin_trap();
    (void)zeph::framework::percent_decode(text);
    (void)zeph::framework::shell_open_allowed(text);
    (void)zeph::framework::is_app_url(text);
    // The quick writer of strings writes what the library writes, and leaves it invalid text.
    auto quick = zeph::framework::json_string(text);
    if (quick.has_value() != zeph::is_valid_utf8(text)) __builtin_trap();
    if (quick && *quick != zeph::framework::Json(std::string(text)).dump()) __builtin_trap();
    for (const auto& mark : zeph::framework::parse_page_marks(text))
        if (mark.stage.empty() || mark.stage.size() > 64 || !(mark.age_ms >= 0)) __builtin_trap();
    return 0;
}
