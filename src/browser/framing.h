// The DevTools pipe's framing: JSON messages each ended by one NUL byte. Pure: bytes in,
// whole messages out, a message cut across reads kept until its end comes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/expected.h"

namespace zeph::browser {

// A full-page screenshot comes as one message of its Base64 text: room for a tall page.
inline constexpr std::size_t kMaxMessageBytes = 512u << 20;

class NulFrameReader {
public:
    // `max_message_bytes` is the bound on one message (tests lower it).
    explicit NulFrameReader(std::size_t max_message_bytes = kMaxMessageBytes) : max_message_bytes_(max_message_bytes) {}
    // The messages that `bytes` completes, in order. A message longer than the bound fails
    // with InvalidData, and the reader takes nothing more.
    Expected<std::vector<std::string>> feed(std::string_view bytes);
    // Bytes of a message not yet ended.
    std::size_t pending() const { return partial_.size(); }

private:
    std::size_t max_message_bytes_;
    std::string partial_;
    bool broken_ = false;
};

// One message as it goes on the pipe.
std::string frame(std::string_view message);

}  // namespace zeph::browser
