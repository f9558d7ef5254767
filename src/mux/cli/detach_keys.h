// Recognises the detach keys in what the user types: Escape twice, or Ctrl+B then d or D.
// The state lasts across reads with no time limit, so the two keys may come in different
// reads, any time apart. Pure, so that every split of the input can be tested.
#pragma once

#include <string>
#include <string_view>

namespace zeph::mux::cli {

inline constexpr char CTRL_B = 0x02;
inline constexpr char ESCAPE = 0x1B;

class DetachKeys {
public:
    struct Step {
        std::string forward;  // the bytes to send on, in order
        bool detach = false;  // the rest of the read is dropped, the keys never sent
    };

    Step feed(std::string_view bytes);

private:
    enum class State { Normal, AfterCtrlB, AfterEscape };
    State state_ = State::Normal;
};

}  // namespace zeph::mux::cli
