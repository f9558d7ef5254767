// SipHash with a chosen number of compression and finalisation rounds, fed as one stream.
// Only the vault's records of earlier runs need it (SipHash-1-3); SipHash-2-4 checks it
// against the published vectors.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zeph::env_vault {

class SipHash {
public:
    SipHash(int compression_rounds, int final_rounds, const std::array<std::uint8_t, 16>& key = {});
    void update(std::string_view bytes);
    std::uint64_t finish();

private:
    void compress(std::uint64_t block);
    void round();

    int c_, d_;
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // the bytes of an unfinished block, little-endian
    int tail_bytes_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace zeph::env_vault
