// Answering an assistant's permission prompts for a session created with auto-approve: the
// output reader feeds every chunk to an ApprovalWatch, which recognises a prompt by its wording
// and gives the keys to type; the keys go in 200 ms later on a thread of their own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule_pty/input_queue.h"
#include "mux/daemon/session/flags.h"

namespace zeph::mux {

inline constexpr std::string_view APPROVE_CONFIRM = "\r";         // Enter
inline constexpr std::string_view APPROVE_DONT_ASK = "\x1b[B\r";  // cursor down, Enter

// Text without escape sequences and control bytes (TAB, LF and CR stay), read as UTF-8 with
// each invalid stretch replaced.
std::string strip_ansi(std::string_view bytes);

// strip_ansi, then line ends as blanks, the "[38;5;214m" tails that a read boundary cut off their
// ESC dropped, and every non-ASCII character but U+2019 dropped.
std::string normalize_prompt_text(std::string_view bytes);

// The keys that answer the prompt shown in `window`, or nothing when it shows none.
std::optional<std::string_view> detect_permission_prompt(std::string_view window);

// The per-session state: recent cleaned output and when keys were last sent.
class ApprovalWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit ApprovalWatch(Clock::time_point now = Clock::now());

    // One chunk of output; gives the keys to send when it completes a prompt (and logs the
    // match). Within 500 ms of the last answer the text is only collected.
    std::optional<std::string_view> step(std::string_view chunk, Clock::time_point now = Clock::now());

    const std::string& window() const { return window_; }

private:
    std::string window_;
    Clock::time_point last_approval_;
};

// Thread body: sleeps 200 ms, then types `keys`, ignoring failures.
void send_keys_delayed(std::string keys, std::shared_ptr<ferrule::pty::InputQueue> writer);

}  // namespace zeph::mux
