#include "http/http_client.h"

#include <array>
#include <optional>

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

namespace {

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* page) {
    static_cast<Page*>(page)->body.append(data, size * count);
    return size * count;
}

}  // namespace

std::vector<Expected<Page>> get_all(const HttpClient& client, const std::vector<std::string>& urls,
                                    std::chrono::milliseconds limit) {
    std::vector<Expected<Page>> out;
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi) {
        for (std::size_t i = 0; i < urls.size(); ++i) out.push_back(fail(ErrorKind::Other, "cannot start an HTTP request"));
        return out;
    }
    std::vector<EasyHandle> handles;
    std::vector<Page> pages(urls.size());
    std::vector<std::optional<Error>> errors(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto handle = client.new_handle();
        if (!handle) {
            errors[i] = handle.error();
            handles.emplace_back();
            continue;
        }
        CURL* h = handle->get();
        curl_easy_setopt(h, CURLOPT_URL, urls[i].c_str());
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &pages[i]);
        curl_easy_setopt(h, CURLOPT_PRIVATE, reinterpret_cast<char*>(i));
        curl_multi_add_handle(multi.get(), h);
        handles.push_back(std::move(*handle));
    }
    for (int running = 1; running > 0;) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
        if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    std::vector<bool> done(urls.size(), false);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        char* tag = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &tag);
        const auto i = reinterpret_cast<std::size_t>(tag);
        done[i] = true;
        if (message->data.result != CURLE_OK) {
            errors[i] = Error(message->data.result == CURLE_OPERATION_TIMEDOUT ? ErrorKind::TimedOut : ErrorKind::Other,
                              curl_easy_strerror(message->data.result));
            continue;
        }
        curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &pages[i].status);
        char* type = nullptr;
        if (curl_easy_getinfo(message->easy_handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) pages[i].content_type = type;
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (handles[i]) curl_multi_remove_handle(multi.get(), handles[i].get());
        if (errors[i]) out.push_back(fail(*errors[i]));
        else if (!done[i]) out.push_back(fail(ErrorKind::Other, "the request did not finish"));
        else out.push_back(std::move(pages[i]));
    }
    return out;
}

}  // namespace zeph::http
