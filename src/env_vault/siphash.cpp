#include "env_vault/siphash.h"

#include <bit>

namespace zeph::env_vault {

namespace {

std::uint64_t load_le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

SipHash::SipHash(int compression_rounds, int final_rounds, const std::array<std::uint8_t, 16>& key)
    : c_(compression_rounds), d_(final_rounds) {
    const std::uint64_t k0 = load_le(key.data()), k1 = load_le(key.data() + 8);
    v0_ = k0 ^ 0x736f6d6570736575ULL;
    v1_ = k1 ^ 0x646f72616e646f6dULL;
    v2_ = k0 ^ 0x6c7967656e657261ULL;
    v3_ = k1 ^ 0x7465646279746573ULL;
}

void SipHash::round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
}

void SipHash::compress(std::uint64_t block) {
    v3_ ^= block;
    for (int i = 0; i < c_; ++i) round();
    v0_ ^= block;
}

void SipHash::update(std::string_view bytes) {
    length_ += bytes.size();
    for (unsigned char b : bytes) {
        tail_ |= std::uint64_t(b) << (8 * tail_bytes_);
        if (++tail_bytes_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_bytes_ = 0;
        }
    }
}

std::uint64_t SipHash::finish() {
    compress(tail_ | (length_ << 56));
    v2_ ^= 0xff;
    for (int i = 0; i < d_; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
}

}  // namespace zeph::env_vault
