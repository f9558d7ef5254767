#include "platform/protect.h"

#include <sodium.h>

#include "platform/platform.h"

namespace zeph::platform {
namespace {

std::optional<fs::path> key_file() {
    auto base = local_data_dir();
    if (!base) return std::nullopt;
    return *base / "ZephForge" / "token.key";
}

std::optional<std::string> read_key() {
    auto file = key_file();
    if (!file) return std::nullopt;
    auto key = read_regular_file(*file);
    if (!key || key->size() != crypto_secretbox_KEYBYTES) return std::nullopt;
    return std::move(*key);
}

Expected<std::string> read_or_make_key() {
    if (auto key = read_key()) return std::move(*key);
    auto file = key_file();
    if (!file) return fail(ErrorKind::NotFound, "no local data folder for the key");
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), key.size());
    auto file_made = AtomicFile::create(*file, {.mode = 0600, .private_parents = true});
    if (!file_made) return fail(file_made.error());
    if (auto w = file_made->write(key); !w) return fail(w.error());
    // Another writer's key, if it came first, wins, so that nothing sealed with it is lost.
    if (auto done = file_made->commit_new(*file); !done) {
        if (done.error().kind != ErrorKind::AlreadyExists) return fail(done.error());
        if (auto theirs = read_key()) return std::move(*theirs);
        return fail(ErrorKind::InvalidData, "the key file " + file->string() + " is not a key");
    }
    return key;
}

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

Expected<std::string> protect(std::string_view clear) {
    if (!sodium_ready()) return fail(ErrorKind::Other, "the cipher library did not start");
    auto key = read_or_make_key();
    if (!key) return fail(key.error());
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                          out, reinterpret_cast<const unsigned char*>(key->data()));
    sodium_memzero(key->data(), key->size());
    return sealed;
}

std::optional<std::string> unprotect(std::string_view sealed) {
    if (!sodium_ready()) return std::nullopt;
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    auto key = read_key();
    if (!key) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string clear(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()), in + crypto_secretbox_NONCEBYTES,
                                        sealed.size() - crypto_secretbox_NONCEBYTES, in,
                                        reinterpret_cast<const unsigned char*>(key->data()));
    sodium_memzero(key->data(), key->size());
    if (rc != 0) return std::nullopt;
    return clear;
}

}  // namespace zeph::platform
