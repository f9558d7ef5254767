#include "http/http_client.h"

#include <array>

#include <curl/curl.h>

namespace zeph::http {

struct HttpClient::Pool {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    ~Pool() {
        if (share) curl_share_cleanup(share);
    }
};

namespace {

void lock(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
    reinterpret_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(pool)->at(data).lock();
}

void unlock(CURL*, curl_lock_data data, void* pool) {
    reinterpret_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(pool)->at(data).unlock();
}

}  // namespace

Expected<HttpClient> HttpClient::create() {
    // Thread-safe since libcurl 7.84; brings the TLS layer up once for the process.
    if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
        return fail(ErrorKind::Other, std::string("cannot start the HTTP client: ") + curl_easy_strerror(rc));
    auto pool = std::make_unique<Pool>();
    pool->share = curl_share_init();
    if (!pool->share) return fail(ErrorKind::Other, "cannot start the HTTP client: no connection pool");
    curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, &lock);
    curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, &unlock);
    curl_share_setopt(pool->share, CURLSHOPT_USERDATA, &pool->locks);
    curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return HttpClient(std::move(pool));
}

HttpClient::HttpClient(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

CURLSH* HttpClient::share() const { return pool_->share; }

}  // namespace zeph::http
