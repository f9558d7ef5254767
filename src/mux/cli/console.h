// The user's console as the attach client needs it: its size, a raw mode that is undone on
// every way out, standard input waited on together with the daemon's connection, and whole
// writes to standard output and error. One interface; the host system's implementation in unix/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mux/transport/connection.h"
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

// What woke the relay: standard input, the connection, or both have something to read (an end
// counts).
struct ConsoleWake {
    bool input = false;
    bool connection = false;
};

// Waits until the connection, or standard input while `with_input`, has something to read.
Expected<ConsoleWake> wait_for_reading(Connection& connection, bool with_input);

// One read of standard input that wait_for_reading found ready: up to out.size() bytes, 0 at
// its end; `WouldBlock` when another reader of the terminal took the bytes first.
Expected<std::size_t> read_console_input(std::span<char> out);

// Whole writes; a stream that refuses bytes loses them, never the program.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);
// The same for several pieces in as few system calls as the system allows.
void write_stdout(std::span<const std::string_view> pieces);

}  // namespace zeph::mux::cli
