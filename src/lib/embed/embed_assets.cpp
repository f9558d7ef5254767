// Build step: turns the built front end into a C++ table of Brotli-compressed files, with the
// SHA-256 hash of every script a page loads by its src for the content security policy and the
// hashes of each page's inline scripts. Chunks that those scripts import later are allowed as
// the page's own origin.
//   embed_assets <dist folder> <output .cpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "lib/embed/script_hash.h"

namespace fs = std::filesystem;
using zeph::desktop::script_hash_source;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string compress(const std::string& data) {
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size == 0 ? data.size() + 1024 : size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()))) {
        std::cerr << "embed_assets: compression failed\n";
        std::exit(1);
    }
    out.resize(size);
    return out;
}

// Bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = html.find("<script", at)) != std::string::npos) {
        size_t open_end = html.find('>', at);
        if (open_end == std::string::npos) break;
        std::string tag = html.substr(at, open_end - at);
        size_t close = html.find("</script>", open_end);
        if (close == std::string::npos) break;
        if (tag.find(" src=") == std::string::npos) out.push_back(html.substr(open_end + 1, close - open_end - 1));
        at = close;
    }
    return out;
}

// The files that a page's <script src="..."> elements name, as paths from the web root.
std::vector<std::string> script_sources(const std::string& page, const std::string& html) {
    std::vector<std::string> out;
    const std::string folder = page.substr(0, page.rfind('/') + 1);
    size_t at = 0;
    while ((at = html.find("<script", at)) != std::string::npos) {
        size_t open_end = html.find('>', at);
        if (open_end == std::string::npos) break;
        std::string tag = html.substr(at, open_end - at);
        at = open_end;
        size_t src = tag.find(" src=\"");
        if (src == std::string::npos) continue;
        src += 6;
        size_t end = tag.find('"', src);
        if (end == std::string::npos) continue;
        std::string path = tag.substr(src, end - src);
        out.push_back(path.starts_with('/') ? path : folder + path);
    }
    return out;
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_assets <dist folder> <output.cpp>\n";
        return 2;
    }
    fs::path dist = argv[1];
    if (!fs::is_regular_file(dist / "index.html")) {
        std::cerr << "embed_assets: " << dist << " holds no index.html; build the front end first\n";
        return 1;
    }
    struct File {
        std::string path;
        std::string compressed;
        size_t size;
    };
    std::vector<File> files;
    std::vector<std::pair<std::string, std::string>> scripts;  // path, hash
    std::vector<std::string> loaded_scripts;
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    for (auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
        std::string data = read(entry.path());
        if (path.ends_with(".js") || path.ends_with(".mjs")) scripts.emplace_back(path, script_hash_source(data));
        if (path.ends_with(".html")) {
            for (auto& source : script_sources(path, data)) loaded_scripts.push_back(source);
            std::vector<std::string> hashes;
            for (auto& body : inline_scripts(data)) hashes.push_back(script_hash_source(body));
            pages.emplace_back(path, hashes);
        }
        files.push_back(File{path, compress(data), data.size()});
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    std::vector<std::string> script_hashes;
    for (auto& [path, hash] : scripts)
        if (std::find(loaded_scripts.begin(), loaded_scripts.end(), path) != loaded_scripts.end()) script_hashes.push_back(hash);
    std::sort(script_hashes.begin(), script_hashes.end());
    script_hashes.erase(std::unique(script_hashes.begin(), script_hashes.end()), script_hashes.end());
    std::sort(pages.begin(), pages.end());

    std::ostringstream out;
    out << "// Generated by embed_assets from the built front end. Do not edit.\n"
           "#include \"lib/embedded_assets.h\"\n\n#include <array>\n\n"
           "namespace zeph::desktop {\nnamespace {\n\n";
    for (size_t i = 0; i < files.size(); ++i) {
        out << "// " << files[i].path << "\nconst std::uint8_t file_" << i << "[] = {";
        const std::string& c = files[i].compressed;
        for (size_t j = 0; j < c.size(); ++j) {
            if (j % 24 == 0) out << "\n";
            out << static_cast<unsigned>(static_cast<unsigned char>(c[j])) << ",";
        }
        out << "\n};\n\n";
    }
    out << "const framework::EmbeddedFile files[] = {\n";
    for (size_t i = 0; i < files.size(); ++i)
        out << "    {" << cpp_string(files[i].path) << ", {file_" << i << ", sizeof file_" << i << "}, " << files[i].size
            << "},\n";
    out << "};\n\n";
    // A table rather than a push_back per hash: GCC 12 at -O3 takes each inlined copy of a
    // literal for a read past its end.
    out << "const std::array<const char*, " << script_hashes.size() << "> script_hashes = {\n";
    for (auto& h : script_hashes) out << "    " << cpp_string(h) << ",\n";
    out << "};\n\n}  // namespace\n\nframework::EmbeddedAssets embedded_assets() {\n"
           "    framework::EmbeddedAssets assets;\n    assets.files = files;\n"
           "    assets.script_hashes.assign(script_hashes.begin(), script_hashes.end());\n";
    for (auto& [page, hashes] : pages) {
        out << "    assets.page_hashes.push_back({" << cpp_string(page) << ", {";
        for (auto& h : hashes) out << cpp_string(h) << ", ";
        out << "}});\n";
    }
    out << "    return assets;\n}\n\n}  // namespace zeph::desktop\n";

    // Written whole, and only when it changed, so an unchanged front end recompiles nothing.
    fs::path target = argv[2];
    std::string text = out.str();
    if (fs::exists(target) && read(target) == text) return 0;
    fs::path tmp = target;
    tmp += ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary);
        file << text;
        if (!file) {
            std::cerr << "embed_assets: cannot write " << tmp << "\n";
            return 1;
        }
    }
    fs::rename(tmp, target);
    return 0;
}
