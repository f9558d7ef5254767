// The program's one outgoing HTTP client, made once at start-up and used from several threads.
// Each request runs on an easy handle of its own (one thread at a time uses it); what the
// handles share is only what libcurl can share between threads, DNS answers and TLS sessions,
// each behind its own lock. Connections are never shared: libcurl does not support using one
// connection cache from several threads at once.
#pragma once

#include <memory>
#include <mutex>

#include "support/expected.h"

typedef void CURL;
typedef void CURLSH;

namespace zeph::http {

// An easy handle, cleaned up when dropped.
struct EasyHandleDeleter {
    void operator()(CURL* handle) const;
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

class HttpClient {
public:
    // Fails when the HTTP library (or its TLS layer) cannot start.
    static Expected<HttpClient> create();

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // A fresh handle for one request (or a series of them on one thread), joined to the shared
    // DNS and TLS session caches and safe in a threaded program (no signals).
    Expected<EasyHandle> new_handle() const;

    // The shared DNS and TLS session caches (CURLOPT_SHARE), for handles made elsewhere.
    CURLSH* share() const;

private:
    struct Pool;
    explicit HttpClient(std::unique_ptr<Pool> pool);
    std::unique_ptr<Pool> pool_;
};

}  // namespace zeph::http
