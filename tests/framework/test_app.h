// An application over the fake backend, with a main window whose page may call a few
// framework commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/plugins.h"
#include "testing/fake_backend.h"

namespace zeph::test {

inline framework::AppContext test_context() {
    framework::AppContext c;
    c.config.identifier = "com.example.test";
    framework::WindowSettings main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Test";
    main.width = 1200;
    main.height = 800;
    c.config.windows.push_back(main);
    c.package.name = "Test";
    c.package.version = "9.8.7";
    c.capabilities.push_back(
        framework::Capability{"default",
                              {"main"},
                              {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                               "plugin:window|title", "plugin:shell|open", "plugin:dialog|open"}});
    return c;
}

struct TestApp {
    FakeBackend* backend = nullptr;
    std::unique_ptr<framework::App> app;

    // Calls a command from the page of `window` and pumps the loop until it is answered.
    framework::CommandResult call(const std::string& command, framework::Json args = framework::Json::object(),
                                  const std::string& window = "main") {
        std::optional<framework::CommandResult> answer;
        framework::Invocation inv;
        inv.window = window;
        inv.command = command;
        inv.args = std::move(args);
        app->invoke(std::move(inv), [&](framework::CommandResult r) { answer = std::move(r); });
        backend->pump_until([&] { return answer.has_value(); });
        if (!answer) return framework::command_error("(no answer)");
        return *answer;
    }
};

// Calls from the main window's page that return at once: each answer, when it comes, is kept
// as "<command>=<value or error>", in the order the answers come.
struct AnsweredCalls {
    TestApp& t;
    std::vector<std::string> answered;

    explicit AnsweredCalls(TestApp& app) : t(app) {}
    void operator()(const std::string& command, framework::Json args = framework::Json::object()) {
        framework::Invocation inv;
        inv.window = "main";
        inv.command = command;
        inv.args = std::move(args);
        t.app->invoke(std::move(inv), [this, command](framework::CommandResult r) {
            answered.push_back(command + "=" + (r ? r->dump() : r.error()));
        });
    }
};

// The payloads that reached one page, in order, read back from the scripts run in it.
inline std::vector<framework::Json> delivered(const FakeWindow& w) {
    std::vector<framework::Json> out;
    const std::string prefix = "window.__ZEPH_DELIVER__ && window.__ZEPH_DELIVER__(";
    for (auto& s : w.scripts) {
        EXPECT_TRUE(s.starts_with(prefix)) << s;
        auto events = framework::Json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 2));
        for (auto& e : events)
            for (auto& to : e["to"])
                out.push_back(
                    framework::Json{{"handler", to[0]}, {"event", e["event"]}, {"id", to[1]}, {"payload", e["payload"]}});
    }
    return out;
}

inline TestApp make_test_app(framework::AppBuilder builder = framework::AppBuilder(),
                             framework::AppContext context = test_context()) {
    builder.plugin(framework::plugins::shell()).plugin(framework::plugins::dialog());
    auto backend = std::make_unique<FakeBackend>();
    TestApp t;
    t.backend = backend.get();
    t.app = builder.build(std::move(context), std::move(backend), 2);
    auto started = t.app->start();
    if (!started) std::abort();
    return t;
}

}  // namespace zeph::test
