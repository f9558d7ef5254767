#include "http/http_client.h"

#include <array>

#include <curl/curl.h>

namespace zeph::http {

struct HttpClient::Pool {
    CURLSH* share = nullptr;
    // One lock per kind of shared data (libcurl also locks the share itself through these).
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    ~Pool() {
        if (share) curl_share_cleanup(share);
    }
};

namespace {

using Locks = std::array<std::mutex, CURL_LOCK_DATA_LAST>;

void lock(CURL*, curl_lock_data data, curl_lock_access, void* locks) { static_cast<Locks*>(locks)->at(data).lock(); }

void unlock(CURL*, curl_lock_data data, void* locks) { static_cast<Locks*>(locks)->at(data).unlock(); }

}  // namespace

void EasyHandleDeleter::operator()(CURL* handle) const { curl_easy_cleanup(handle); }

Expected<HttpClient> HttpClient::create() {
    // Thread-safe since libcurl 7.84; brings the TLS layer up once for the process.
    if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        return fail(ErrorKind::Other, std::string("cannot start the HTTP client: ") + curl_easy_strerror(rc));
    auto pool = std::make_unique<Pool>();
    pool->share = curl_share_init();
    if (!pool->share) return fail(ErrorKind::Other, "cannot start the HTTP client: no shared caches");
    bool ok = curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, &lock) == CURLSHE_OK &&
              curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, &unlock) == CURLSHE_OK &&
              curl_share_setopt(pool->share, CURLSHOPT_USERDATA, &pool->locks) == CURLSHE_OK &&
              curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) return fail(ErrorKind::Other, "cannot start the HTTP client: the shared caches refused their set-up");
    return HttpClient(std::move(pool));
}

HttpClient::HttpClient(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Expected<EasyHandle> HttpClient::new_handle() const {
    EasyHandle handle(curl_easy_init());
    if (!handle) return fail(ErrorKind::Other, "cannot start an HTTP request");
    // Name look-ups must not time out by signal in a program with many threads.
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_setopt(handle.get(), CURLOPT_SHARE, pool_->share) != CURLE_OK)
        return fail(ErrorKind::Other, "cannot start an HTTP request: the shared caches refused it");
    return handle;
}

CURLSH* HttpClient::share() const { return pool_->share; }

}  // namespace zeph::http
