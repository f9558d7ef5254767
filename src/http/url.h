// An absolute URL read by the HTTP library's own parser, so that what we check about an address
// is what the transfer will use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct Curl_URL;

namespace zeph::http {

class Url {
public:
    // Nothing for text the library does not take as an absolute URL of a scheme it supports.
    static std::optional<Url> parse(std::string_view text);

    // Each part as written, or nothing where the URL has none.
    std::optional<std::string> scheme() const;
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    std::optional<std::string> host() const;
    // The port written, else the scheme's own.
    std::optional<std::string> port() const;

private:
    struct Free {
        void operator()(Curl_URL* url) const;
    };
    explicit Url(std::unique_ptr<Curl_URL, Free> handle) : handle_(std::move(handle)) {}
    std::optional<std::string> part(int which, unsigned flags) const;

    std::unique_ptr<Curl_URL, Free> handle_;
};

}  // namespace zeph::http
