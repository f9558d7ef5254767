#include "mux/daemon/session/approval.h"

#include <array>
#include <thread>

#include <fmt/format.h>

#include "support/log.h"
#include "support/quote.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace zeph::mux {
namespace {

constexpr unsigned char ESC = 0x1b;
constexpr unsigned char BEL = 0x07;
constexpr std::string_view RIGHT_QUOTE = "\xE2\x80\x99";  // U+2019
constexpr std::size_t WINDOW_LIMIT = 4096;
constexpr std::size_t WINDOW_KEEP = 2048;

constexpr std::array<std::string_view, 12> PROMPT_TEXTS = {
    "do you want to proceed", "doyouwanttoproceed", "requires approval",   "requiresapproval",
    "do you want to create",  "doyouwanttocreate",  "do you want to edit", "doyouwanttoedit",
    "esc to cancel",          "esctocancel",        "tab to amend",        "tabtoamend",
};

constexpr std::array<std::string_view, 7> DONT_ASK_TEXTS = {
    "don't ask", "don\xE2\x80\x99t ask", "don'task", "don\xE2\x80\x99task", "allow all edits", "allowalledits", "askagainfor",
};

bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string strip_ansi(std::string_view bytes) {
    std::string kept;
    kept.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c != ESC) {
            if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') kept.push_back(bytes[i]);
            ++i;
            continue;
        }
        if (i + 1 >= n) break;
        const char next = bytes[i + 1];
        if (next == '(' || next == ')') {
            i += 3;  // a character-set choice: ESC, the bracket and the set
        } else if (next == '[') {
            std::size_t j = i + 2;
            while (j < n && !(bytes[j] >= 0x40 && bytes[j] <= 0x7e)) ++j;
            i = j < n ? j + 1 : n;
        } else if (next == ']') {
            std::size_t j = i + 2;
            i = n;
            for (; j < n; ++j) {
                if (static_cast<unsigned char>(bytes[j]) == BEL) {
                    i = j + 1;
                    break;
                }
                if (static_cast<unsigned char>(bytes[j]) == ESC && j + 1 < n && bytes[j + 1] == '\\') {
                    i = j + 2;
                    break;
                }
            }
        } else {
            i += 2;
        }
    }
    return utf8_lossy(kept);
}

std::string normalize_prompt_text(std::string_view bytes) {
    const std::string text = strip_ansi(bytes);
    const std::size_t n = text.size();
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            out.push_back(' ');
            ++i;
        } else if (c == '[') {
            // The tail of a control sequence whose ESC went with the previous chunk.
            std::size_t j = i + 1;
            while (j < n && (is_ascii_digit(text[j]) || text[j] == ';' || text[j] == '?')) ++j;
            if (j > i + 1 && j < n && is_ascii_letter(text[j])) {
                i = j + 1;
            } else {
                out.append(text, i, j - i);
                i = j;
            }
        } else if (c < 0x80) {
            out.push_back(text[i]);
            ++i;
        } else {
            // The text is well-formed UTF-8 here; only the curly apostrophe is kept.
            std::size_t len = utf8_char_length(std::string_view(text).substr(i));
            if (len == 0) len = 1;
            if (std::string_view(text).substr(i, len) == RIGHT_QUOTE) out.append(RIGHT_QUOTE);
            i += len;
        }
    }
    return out;
}

std::optional<std::string_view> detect_permission_prompt(std::string_view window) {
    // The window holds ASCII and U+2019 only, which has no case: lowering ASCII is the whole job.
    const std::string lower = ascii_lower(window);
    if (!contains(lower, "1.")) return std::nullopt;
    if (!contains(lower, "2.") && !contains(lower, "yes")) return std::nullopt;
    bool prompt = false;
    for (auto text : PROMPT_TEXTS) prompt = prompt || contains(lower, text);
    if (!prompt) return std::nullopt;
    for (auto text : DONT_ASK_TEXTS)
        if (contains(lower, text)) return APPROVE_DONT_ASK;
    return APPROVE_CONFIRM;
}

ApprovalWatch::ApprovalWatch(Clock::time_point now)
    : last_approval_(now.time_since_epoch() >= std::chrono::seconds(10) ? now - std::chrono::seconds(10) : now) {}

std::optional<std::string_view> ApprovalWatch::step(std::string_view chunk, Clock::time_point now) {
    window_ += normalize_prompt_text(chunk);
    if (window_.size() > WINDOW_LIMIT) {
        std::size_t cut = window_.size() - WINDOW_KEEP;
        while (cut < window_.size() && (static_cast<unsigned char>(window_[cut]) & 0xC0) == 0x80) ++cut;
        window_.erase(0, cut);
    }
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_approval_).count();
    if (quiet <= 500) return std::nullopt;
    auto answer = detect_permission_prompt(window_);
    if (!answer) return std::nullopt;
    log_errf("[auto-approve] matched, sending {}", debug_quoted(*answer));
    last_approval_ = now;
    window_.clear();
    return answer;
}

void send_keys_delayed(std::string keys, std::shared_ptr<ferrule::pty::InputQueue> writer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)writer->push(keys);
}

}  // namespace zeph::mux
