#include "framework/assets.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <brotli/decode.h>

#include "platform/platform.h"
#include "support/strings.h"

namespace zeph::framework {
namespace fs = std::filesystem;

const EmbeddedFile* EmbeddedAssets::find(std::string_view path) const {
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
    if (it == files.end() || it->path != path) return nullptr;
    return &*it;
}

std::string app_url(std::string_view page) {
    std::string url(kAppOrigin);
    url += '/';
    url += page.starts_with('/') ? page.substr(1) : page;
    return url;
}

std::string content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"heic", "image/heic"},
        {"avif", "image/avif"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"wasm", "application/wasm"},
        {"pdf", "application/pdf"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
    };
    auto name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
    auto dot = name.find_last_of('.');
    if (dot != std::string_view::npos) {
        const std::string ext = ascii_lower(name.substr(dot + 1));
        for (auto& [e, type] : types)
            if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

std::string policy_with_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
    if (hashes.empty()) return std::string(policy);
    std::string joined;
    for (auto& h : hashes) joined += " " + h;
    std::string out(policy);
    // Directives are ";"-separated; find the one whose name is exactly script-src.
    size_t start = 0;
    while (start <= out.size()) {
        size_t end = out.find(';', start);
        if (end == std::string::npos) end = out.size();
        size_t name = out.find_first_not_of(' ', start);
        if (name < end && out.compare(name, 10, "script-src") == 0 && (name + 10 == end || out[name + 10] == ' ')) {
            size_t last = out.find_last_not_of(' ', end - 1);
            out.insert(last + 1, joined);
            return out;
        }
        start = end + 1;
    }
    if (!out.empty() && out.back() != ';') out += ";";
    return out + " script-src" + joined;
}

Expected<std::string> percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return fail(ErrorKind::InvalidInput, "malformed percent escape");
        int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return fail(ErrorKind::InvalidInput, "malformed percent escape");
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

Expected<std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    size_t decoded = out.size();
    auto rc = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &decoded,
                                      reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
        return fail(ErrorKind::InvalidData, "corrupt embedded file " + std::string(file.path));
    return out;
}

namespace {

Response plain(int status, std::string_view text) {
    Response r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.headers = {{"Content-Type", r.content_type}};
    r.body = std::string(text);
    return r;
}

}  // namespace

Response serve_app(const AppContext& context, std::string_view path) {
    std::string key(path.empty() || path == "/" ? std::string_view("/index.html") : path);
    const EmbeddedFile* file = context.assets.find(key);
    if (!file) return plain(404, "not found");
    auto body = decompress(*file);
    if (!body) return plain(500, body.error().message);
    Response r;
    r.content_type = content_type_for(key);
    r.headers.emplace_back("Content-Type", r.content_type);
    if (r.content_type.starts_with("text/html")) {
        std::vector<std::string> hashes = context.assets.script_hashes;
        for (auto& [page, page_hashes] : context.assets.page_hashes)
            if (page == key) hashes.insert(hashes.end(), page_hashes.begin(), page_hashes.end());
        r.headers.emplace_back("Content-Security-Policy", policy_with_hashes(context.config.content_security_policy, hashes));
    }
    r.body = std::move(*body);
    return r;
}

AssetScope::AssetScope(const std::vector<std::string>& patterns, const fs::path& home) {
    for (const auto& pattern : patterns) {
        std::string p = pattern;
        if (p.starts_with("$HOME")) p = home.string() + p.substr(5);
        // Only "<folder>/**" patterns: everything at any depth below one folder.
        if (!p.ends_with("/**")) continue;
        roots_.emplace_back(p.substr(0, p.size() - 3));
    }
}

Expected<fs::path> AssetScope::resolve(const fs::path& path) const {
    if (!path.is_absolute()) return fail(ErrorKind::PermissionDenied, "asset path is not absolute");
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return fail(ErrorKind::NotFound, "asset not found");
    for (const auto& root : roots_) {
        fs::path real_root = fs::canonical(root, ec);
        if (ec) continue;
        auto rel = real.lexically_relative(real_root);
        if (rel.empty() || rel == "." || *rel.begin() == "..") continue;
        if (!fs::is_regular_file(real, ec)) return fail(ErrorKind::NotFound, "asset is not a file");
        return real;
    }
    return fail(ErrorKind::PermissionDenied, "asset path is outside the allowed scope");
}

Response serve_asset(const AssetScope& scope, std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    auto decoded = percent_decode(path);
    if (!decoded || decoded->find('\0') != std::string::npos) return plain(400, "bad asset path");
    auto real = scope.resolve(fs::path(*decoded));
    if (!real) return plain(real.error().is(ErrorKind::PermissionDenied) ? 403 : 404, real.error().message);
    auto body = platform::read_file(*real);
    if (!body) return plain(404, body.error().message);
    Response r;
    r.content_type = content_type_for(real->string());
    r.headers.emplace_back("Content-Type", r.content_type);
    r.body = std::move(*body);
    return r;
}

}  // namespace zeph::framework
