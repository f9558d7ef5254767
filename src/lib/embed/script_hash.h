// A content-security-policy source for a script: "'sha256-" + Base64 of its SHA-256 + "'".
#pragma once

#include <string>

#include <glib.h>

namespace zeph::desktop {

inline std::string script_hash_source(const std::string& data) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(data.data()), static_cast<gssize>(data.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = "'sha256-" + std::string(b64) + "'";
    g_free(b64);
    return out;
}

}  // namespace zeph::desktop
