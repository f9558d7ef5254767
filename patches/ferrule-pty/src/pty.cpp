#include "ferrule_pty/pty.h"

namespace ferrule::pty {

zeph::Expected<std::size_t> ByteWriter::try_write(std::string_view) { return std::size_t{0}; }

zeph::Expected<void> ByteWriter::write_all(std::string_view data) {
    while (!data.empty()) {
        auto n = write(data);
        if (!n) return zeph::fail(n.error());
        if (*n == 0) return zeph::fail(zeph::ErrorKind::WriteZero, "failed to write whole buffer");
        data.remove_prefix(*n);
    }
    return {};
}

}  // namespace ferrule::pty
