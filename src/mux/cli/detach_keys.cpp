#include "mux/cli/detach_keys.h"

namespace zeph::mux::cli {

DetachKeys::Step DetachKeys::feed(std::string_view bytes) {
    Step step;
    for (char byte : bytes) {
        switch (state_) {
        case State::Normal:
            if (byte == CTRL_B) state_ = State::AfterCtrlB;
            else if (byte == ESCAPE) state_ = State::AfterEscape;
            else step.forward.push_back(byte);
            break;
        case State::AfterCtrlB:
            if (byte == 'd' || byte == 'D') {
                step.detach = true;
                state_ = State::Normal;
                return step;
            }
            step.forward.push_back(CTRL_B);
            step.forward.push_back(byte);
            state_ = State::Normal;
            break;
        case State::AfterEscape:
            if (byte == ESCAPE) {
                step.detach = true;
                state_ = State::Normal;
                return step;
            }
            step.forward.push_back(ESCAPE);
            step.forward.push_back(byte);
            state_ = State::Normal;
            break;
        }
    }
    return step;
}

}  // namespace zeph::mux::cli
