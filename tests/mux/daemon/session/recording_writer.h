// A session input that keeps what is typed into it, for tests of the typing threads.
#pragma once

#include <string>
#include <string_view>

#include "ferrule_pty/pty.h"

namespace zeph::mux {

class RecordingWriter final : public ferrule::pty::ByteWriter {
public:
    explicit RecordingWriter(std::string* typed) : typed_(typed) {}
    Expected<std::size_t> write(std::string_view data) override {
        typed_->append(data);
        return data.size();
    }
    Expected<void> flush() override { return {}; }
    Expected<std::size_t> try_write(std::string_view data) override { return write(data); }

private:
    std::string* typed_;
};

}  // namespace zeph::mux
