// The program's one outgoing HTTP client: a connection pool (connections, DNS answers and TLS
// sessions shared between requests) made once at start-up and usable from several threads.
#pragma once

#include <memory>
#include <mutex>

#include "support/expected.h"

typedef void CURLSH;

namespace zeph::http {

class HttpClient {
public:
    // Fails when the HTTP library (or its TLS layer) cannot start.
    static Expected<HttpClient> create();

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // The shared pool, for the easy handles of each request (CURLOPT_SHARE).
    CURLSH* share() const;

private:
    struct Pool;
    explicit HttpClient(std::unique_ptr<Pool> pool);
    std::unique_ptr<Pool> pool_;
};

}  // namespace zeph::http
