// The preview window's own page: a tool bar (refresh, address field, device widths, close)
// over a frame that shows the address. Also the scripts that steer it, and which addresses it
// may show.
#pragma once

#include <string>
#include <string_view>

namespace zeph::preview {

// Whether the preview may show `url`: http: and https: addresses and about:blank. Anything else
// (javascript:, file:, data:) would run or read in the page's own origin.
bool is_previewable_url(std::string_view url);

// `text` safe inside a double-quoted HTML attribute: & < > " and ' as entities.
std::string escape_attribute(std::string_view text);

// The whole page for `url`.
std::string build_preview_html(std::string_view url);

// `text` as a JavaScript string literal (JSON, every non-ASCII character escaped).
std::string script_string(std::string_view text);

// Puts `url` in the address field and loads it afresh in the frame.
std::string navigation_script(std::string_view url);

// Loads the address field's text afresh in the frame, unless it is empty or about:blank.
std::string reload_script();

}  // namespace zeph::preview
