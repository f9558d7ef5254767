// The user's console as the attach client needs it: its size, a raw mode that is undone on
// every way out, standard input that a thread reads and another can stop, and whole writes
// to standard output and error. One interface; the host system's implementation in unix/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "support/expected.h"

namespace zeph::mux::cli {

struct ConsoleSize {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    bool operator==(const ConsoleSize&) const = default;
};

// Used when the console's size cannot be read (standard output is no terminal).
inline constexpr ConsoleSize DEFAULT_CONSOLE_SIZE{40, 120};

// The size of the terminal on standard output, or nothing when there is none or it has no
// size yet.
std::optional<ConsoleSize> console_size();

// What raw mode changed, so that it can be put back. While a console is raw, SIGTERM, SIGHUP
// and SIGINT put the saved settings back before they end the program.
class RawConsole {
public:
    RawConsole(RawConsole&& other) noexcept;
    RawConsole& operator=(RawConsole&&) = delete;
    RawConsole(const RawConsole&) = delete;
    ~RawConsole();  // restores, when restore() has not run

    void restore();

private:
    friend Expected<RawConsole> enable_raw_console();
    RawConsole() = default;
    bool active_ = false;
};

// Every key reaches us as bytes (no echo, no line editing, no signals from keys) and output
// is passed on unprocessed. Fails with the system's description when standard input is no
// terminal or its settings cannot be changed; a change that took only in part is undone.
Expected<RawConsole> enable_raw_console();
void restore_console(RawConsole& console);

// Standard input for one reading thread; stop() may come from any thread and makes the
// reader's current and every later read give 0.
class ConsoleInput {
public:
    static Expected<ConsoleInput> open();
    ConsoleInput(ConsoleInput&& other) noexcept;
    ConsoleInput& operator=(ConsoleInput&&) = delete;
    ConsoleInput(const ConsoleInput&) = delete;
    ~ConsoleInput();

    // Up to out.size() bytes; 0 at the end of input or once stopped.
    Expected<std::size_t> read(std::span<char> out);
    void stop();

private:
    ConsoleInput(int wake_read, int wake_write) : wake_read_(wake_read), wake_write_(wake_write) {}
    int wake_read_ = -1;
    int wake_write_ = -1;
};

// Whole writes; a stream that refuses bytes loses them, never the program.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);
// The same for several pieces in as few system calls as the system allows.
void write_stdout(std::span<const std::string_view> pieces);

}  // namespace zeph::mux::cli
