// The shared HTTP client against a real server on loopback, from several threads at once.
#include "http/http_client.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

namespace zeph::http {
namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

TEST(HttpClient, ThreadsShareNamesAndTlsSessionsButNeverAConnection) {
    constexpr int threads = 6, rounds = 30;
    httplib::Server server;
    // A worker per kept-alive connection, and connections that last the whole test.
    server.new_task_queue = [] { return new httplib::ThreadPool(threads * 2); };
    server.set_keep_alive_max_count(rounds * 2);
    server.set_keep_alive_timeout(60);
    std::mutex mutex;
    std::map<std::string, std::set<int>> ports_of_thread;  // which connections each thread's requests came on
    server.Get("/echo", [&](const httplib::Request& request, httplib::Response& response) {
        const std::string thread = request.get_param_value("thread");
        {
            std::lock_guard lock(mutex);
            ports_of_thread[thread].insert(request.remote_port);
        }
        response.set_content(thread + "/" + request.get_param_value("round"), "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    // Bound already: connections wait in the backlog until it accepts.

    auto client = HttpClient::create();
    ASSERT_TRUE(client) << client.error().message;
    std::vector<std::thread> workers;
    std::vector<std::vector<std::string>> failures(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            auto handle = client->new_handle();
            if (!handle) {
                failures[t].push_back(handle.error().message);
                return;
            }
            for (int r = 0; r < rounds; ++r) {
                std::string body;
                // By name, so that the shared name cache is used from every thread.
                const std::string url = fmt::format("http://localhost:{}/echo?thread={}&round={}", port, t, r);
                curl_easy_setopt(handle->get(), CURLOPT_URL, url.c_str());
                curl_easy_setopt(handle->get(), CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
                curl_easy_setopt(handle->get(), CURLOPT_WRITEFUNCTION, &collect);
                curl_easy_setopt(handle->get(), CURLOPT_WRITEDATA, &body);
                curl_easy_setopt(handle->get(), CURLOPT_TIMEOUT, 20L);
                CURLcode rc = curl_easy_perform(handle->get());
                long status = 0;
                curl_easy_getinfo(handle->get(), CURLINFO_RESPONSE_CODE, &status);
                if (rc != CURLE_OK || status != 200 || body != fmt::format("{}/{}", t, r))
                    failures[t].push_back(fmt::format("round {}: {} {} '{}'", r, curl_easy_strerror(rc), status, body));
            }
        });
    }
    for (auto& worker : workers) worker.join();
    server.stop();
    serving.join();

    for (int t = 0; t < threads; ++t) EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t].front();
    // Each handle kept its own connection for all its rounds, and no other handle ever used it.
    std::set<int> all_ports;
    for (const auto& [thread, ports] : ports_of_thread) {
        EXPECT_EQ(ports.size(), 1u) << "thread " << thread << " came on " << ports.size() << " connections";
        all_ports.insert(ports.begin(), ports.end());
    }
    EXPECT_EQ(ports_of_thread.size(), std::size_t{threads});
    EXPECT_EQ(all_ports.size(), std::size_t{threads});
}

}  // namespace
}  // namespace zeph::http
