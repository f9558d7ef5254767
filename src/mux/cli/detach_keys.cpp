#include "mux/cli/detach_keys.h"

namespace zeph::mux::cli {

DetachKeys::Step DetachKeys::feed(std::string_view bytes) {
    Step step;
    for (char byte : bytes) {
        if (state_ == State::Normal) {
            if (byte == CTRL_B) state_ = State::AfterCtrlB;
            else if (byte == ESCAPE)
                state_ = State::AfterEscape;
            else
                step.forward.push_back(byte);
            continue;
        }
        const bool after_ctrl_b = state_ == State::AfterCtrlB;
        state_ = State::Normal;
        if (after_ctrl_b ? (byte == 'd' || byte == 'D') : byte == ESCAPE) {
            step.detach = true;
            return step;
        }
        // Not a detach: the held key goes on, followed by this one, which starts nothing.
        step.forward.push_back(after_ctrl_b ? CTRL_B : ESCAPE);
        step.forward.push_back(byte);
    }
    return step;
}

}  // namespace zeph::mux::cli
