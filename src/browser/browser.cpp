#include "browser/browser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <unistd.h>

namespace zeph::browser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kNames[] = {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "microsoft-edge"};

// The pipe wants the browser's fds 3 (commands in) and 4 (answers out); the shell moves our
// two pipe ends there and puts the null device on the standard streams.
constexpr const char* kOnPipeFds = "exec \"$0\" \"$@\" 3<&0 4>&1 </dev/null >/dev/null";

}  // namespace

std::optional<fs::path> find_browser() {
    if (auto named = platform::env_var("ZEPHFORGE_BROWSER"); named && !named->empty()) return platform::find_program(*named);
    for (const char* name : kNames)
        if (auto found = platform::find_program(name)) return found;
    return std::nullopt;
}

Expected<std::unique_ptr<Browser>> Browser::launch(const LaunchOptions& options) {
    auto program = find_browser();
    if (!program)
        return fail(ErrorKind::NotFound, "no Chromium-family browser found: set ZEPHFORGE_BROWSER or put chromium on PATH");
    auto temp = platform::private_temp_dir();
    if (!temp) return fail(temp.error().with_prefix("no private folder for the browser's profile: "));
    std::string profile_template = (*temp / "browser-XXXXXX").string();
    if (!::mkdtemp(profile_template.data()))
        return fail(kind_from_os(errno), fmt::format("no profile folder: {}", std::strerror(errno)), errno);
    const fs::path profile = profile_template;
    auto remove_profile = [&] {
        std::error_code ec;
        fs::remove_all(profile, ec);
    };

    platform::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c",
                 kOnPipeFds,
                 program->string(),
                 "--remote-debugging-pipe",
                 "--user-data-dir=" + profile.string(),
                 "--no-first-run",
                 "--no-default-browser-check",
                 "--disable-extensions",
                 "--disable-sync",
                 "--mute-audio",
                 fmt::format("--window-size={},{}", options.window_width, options.window_height)};
    if (options.headless) spec.args.push_back("--headless=new");
    // The sandbox refuses to start as root; anyone else keeps it.
    if (::geteuid() == 0) spec.args.push_back("--no-sandbox");
    for (const auto& arg : options.extra_args) spec.args.push_back(arg);
    spec.args.push_back("about:blank");
    platform::ChildOptions child;
    child.in = platform::Stdio::Pipe;
    child.out = platform::Stdio::Pipe;
    child.own_process_group = true;
    auto process = platform::ChildProcess::spawn(spec, child);
    if (!process) {
        remove_profile();
        return fail(std::move(process).error());
    }
    auto devtools = std::make_unique<DevToolsPipe>(process->take_stdin(), process->take_stdout());
    std::unique_ptr<Browser> browser(new Browser(std::move(*process), std::move(devtools), profile));
    if (auto version = browser->devtools().call("Browser.getVersion", nlohmann::json::object(), {}, 30s); !version)
        return fail(version.error().with_prefix(fmt::format("{} did not answer: ", program->string())));
    return browser;
}

Browser::~Browser() {
    // A polite close first, so that it leaves its profile alone; then the whole group goes.
    if (!process_.try_wait()) (void)devtools_->call("Browser.close", nlohmann::json::object(), {}, 2s);
    devtools_.reset();
    auto ended = process_.wait_for(5s);
    if (!ended || !*ended) {
        (void)process_.kill();
        (void)process_.wait();
    }
    std::error_code ec;
    fs::remove_all(profile_, ec);
}

}  // namespace zeph::browser
