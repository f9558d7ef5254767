#include "companion/routes/build/jobs.h"

#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "companion/http/limits.h"
#include "companion/routes/build/text.h"
#include "companion/routes/build/tools.h"
#include "debug_log/debug_log.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/blocking.h"
#include "support/log.h"
#include "support/quote.h"
#include "support/utf8.h"

namespace zeph::webcam::build {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
namespace fs = std::filesystem;

struct CancelReceiver::Shared {
    explicit Shared(asio::any_io_executor executor) : channel(std::move(executor), 1) {}
    asio::experimental::concurrent_channel<void(error_code)> channel;
};

namespace {

constexpr auto kTuple = asio::as_tuple(use_awaitable);
constexpr std::size_t kReadBuffer = 8192;

// The sending end: firing sends the signal, the last copy gone closes the channel.
struct CancelSender {
    explicit CancelSender(std::shared_ptr<CancelReceiver::Shared> s) : shared(std::move(s)) {}
    CancelSender(const CancelSender&) = delete;
    CancelSender& operator=(const CancelSender&) = delete;
    ~CancelSender() { shared->channel.close(); }
    std::shared_ptr<CancelReceiver::Shared> shared;
    void fire() const { shared->channel.try_send(error_code{}); }
};

// What a followed tool's job hears from the tasks around the tool, on one channel. Nothing that
// waits on it is ever cancelled, so no event can be lost; a deadline names its round.
struct ToolEvent {
    enum Kind { Exited, ReaderEnded, Cancelled, Deadline } kind = Exited;
    int round = 0;
};
using Events = asio::experimental::concurrent_channel<void(error_code, ToolEvent)>;
constexpr std::size_t kEventRoom = 16;  // one exit, two readers, one cancel, a few deadlines

// One output pipe, read on a strand of its own, so that the job can stop the read from outside.
struct OutputPipe {
    OutputPipe(asio::any_io_executor executor, int fd) : strand(asio::make_strand(executor)), pipe(strand, fd) {}
    asio::strand<asio::any_io_executor> strand;
    asio::posix::stream_descriptor pipe;
    bool stopped = false;  // on the strand only
};

// One output pipe of a build tool, line by line onto build_tx: every line to the log, the ones
// that are not noise to the stream (the error pipe's in red); bytes that are not UTF-8 become
// U+FFFD and reading goes on. Ends at the pipe's end, a read error or the stop.
awaitable<void> read_lines(std::shared_ptr<OutputPipe> out, std::string tag, std::function<bool(std::string_view)> noise,
                           bool error_stream, std::shared_ptr<Broadcast<std::string>> tx, std::shared_ptr<Events> events) {
    LineSplitter splitter;
    std::vector<char> buffer(kReadBuffer);
    auto forward = [&](const std::string& bytes) -> awaitable<void> {
        const std::string line = utf8_lossy(bytes);
        log_errf("[{}] {}", tag, line);
        if (noise(line)) co_return;
        co_await tx->make_room(kBuildStreamStallGrace);
        tx->send(error_stream ? red(line) : line);
    };
    while (!out->stopped) {
        auto [ec, n] = co_await out->pipe.async_read_some(asio::buffer(buffer), kTuple);
        if (ec) {
            if (auto last = splitter.finish()) co_await forward(*last);
            break;
        }
        for (const auto& line : splitter.feed(std::string_view(buffer.data(), n))) co_await forward(line);
    }
    out->pipe.close();
    events->try_send(error_code{}, ToolEvent{ToolEvent::ReaderEnded});
}

// Makes a reader let go of a pipe that something outside the tool's group still holds.
void stop_reading(const std::shared_ptr<OutputPipe>& out) {
    asio::post(out->strand, [out] {
        out->stopped = true;
        out->pipe.cancel();
    });
}

awaitable<void> watch_exit(int fd, std::shared_ptr<Events> events) {
    asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, fd);
    co_await watch.async_wait(asio::posix::descriptor_base::wait_read, kTuple);
    events->try_send(error_code{}, ToolEvent{ToolEvent::Exited});
}

awaitable<void> watch_cancel(CancelReceiver cancel, std::shared_ptr<Events> events) {
    co_await cancel.wait();
    events->try_send(error_code{}, ToolEvent{ToolEvent::Cancelled});
}

awaitable<void> deadline(std::chrono::steady_clock::duration span, int round, std::shared_ptr<Events> events) {
    asio::steady_timer timer(co_await asio::this_coro::executor, span);
    co_await timer.async_wait(kTuple);
    events->try_send(error_code{}, ToolEvent{ToolEvent::Deadline, round});
}

struct Streams {
    std::string out_tag, err_tag;
    std::function<std::function<bool(std::string_view)>()> noise;  // a fresh filter per stream
};

// How a followed tool ended.
struct ToolEnd {
    bool cancelled = false;
    std::optional<std::string> wait_error;
    platform::ExitStatus status;
};

// Streams a started tool's two pipes and waits for its end or the cancel signal, whichever
// comes first. A cancel sends SIGTERM to the whole process group; the group then has the grace
// to end and let go of the pipes. However the tool ended, its group is then killed, before the
// leader is reaped (so the group's id cannot have passed to anybody else): nothing it started
// lives on or keeps the pipes, and the job always comes to its end.
awaitable<ToolEnd> follow_tool(platform::ChildProcess& child, const Streams& streams, std::shared_ptr<Broadcast<std::string>> tx,
                               std::optional<CancelReceiver> cancel) {
    auto executor = co_await asio::this_coro::executor;
    auto events = std::make_shared<Events>(executor, kEventRoom);
    auto out = std::make_shared<OutputPipe>(executor, child.take_stdout());
    auto err = std::make_shared<OutputPipe>(executor, child.take_stderr());
    asio::co_spawn(out->strand, read_lines(out, streams.out_tag, streams.noise(), false, tx, events), asio::detached);
    asio::co_spawn(err->strand, read_lines(err, streams.err_tag, streams.noise(), true, tx, events), asio::detached);

    bool exited = false, cancelled = false, listening = cancel.has_value();
    int readers = 0, rounds = 0;
    auto take = [&](const ToolEvent& event) {
        if (event.kind == ToolEvent::Exited) exited = true;
        if (event.kind == ToolEvent::ReaderEnded) ++readers;
        if (event.kind == ToolEvent::Cancelled && listening) cancelled = true;
    };
    auto next = [&]() -> awaitable<ToolEvent> {
        auto [ec, event] = co_await events->async_receive(kTuple);
        co_return event;
    };
    // Until `done` holds, or false once `span` has passed.
    auto within = [&](std::function<bool()> done, std::chrono::steady_clock::duration span) -> awaitable<bool> {
        const int round = ++rounds;
        asio::co_spawn(executor, deadline(span, round, events), asio::detached);
        while (!done()) {
            auto event = co_await next();
            if (event.kind == ToolEvent::Deadline && event.round == round) co_return done();
            take(event);
        }
        co_return true;
    };
    auto readers_let_go = [&]() -> awaitable<void> {
        if (co_await within([&] { return readers == 2; }, kCancelGrace)) co_return;
        stop_reading(out);
        stop_reading(err);
        while (readers < 2) take(co_await next());
    };

    ToolEnd end;
    auto watch_fd = child.exit_descriptor();
    if (!watch_fd) {
        end.wait_error = watch_fd.error().message;
        (void)child.kill();
        co_await readers_let_go();
        co_return end;
    }
    asio::co_spawn(executor, watch_exit(*watch_fd, events), asio::detached);
    if (cancel) asio::co_spawn(executor, watch_cancel(std::move(*cancel), events), asio::detached);
    cancel.reset();
    while (!exited && !cancelled) take(co_await next());
    listening = false;  // from here on a cancel no longer reaches the job
    end.cancelled = cancelled;
    if (cancelled) {
        if (child.signal(SIGTERM)) co_await within([&] { return exited && readers == 2; }, kCancelGrace);
    } else {
        co_await within([&] { return readers == 2; }, kCancelGrace);
    }
    if (child.kill())
        while (!exited) take(co_await next());
    auto status = child.try_wait();
    if (end.cancelled) tx->send(yellow("=== BUILD CANCELLED ==="));
    co_await readers_let_go();
    if (end.cancelled) co_return end;
    if (status) end.status = *status;
    else
        end.wait_error = "the process did not end";
    co_return end;
}

std::string status_text(const platform::ProcessResult& result) {
    if (result.term_signal != 0) return fmt::format("signal: {}", result.term_signal);
    return fmt::format("exit code: {}", result.exit_code);
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

// The environment with these variables set (replacing what it had).
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> env;
    for (auto& entry : platform::environment_strings()) {
        bool replaced = false;
        for (auto& [name, value] : set) replaced = replaced || entry.starts_with(name + "=");
        if (!replaced) env.push_back(entry);
    }
    for (auto& [name, value] : set) env.push_back(name + "=" + value);
    return env;
}

// A tool run to its end (an install may take minutes): on the pool for long work.
awaitable<Expected<platform::ProcessResult>> capture(platform::ProcessSpec spec) {
    // Named first: g++ 12 mishandles a capturing temporary inside co_await.
    auto work = [spec = std::move(spec)] { return platform::run_capture(spec); };
    auto result = co_await run_long_blocking(std::move(work));
    co_return result;
}

// The Gradle job, up to its outcome.
awaitable<BuildOutcome> run_gradle_build(std::string project_dir, std::string destination,
                                         std::shared_ptr<Broadcast<std::string>> tx, CancelReceiver cancel) {
    std::optional<std::string> serial;
    if (destination.starts_with("adb:")) serial = destination.substr(4);
    const auto java = find_java_home();
    const auto sdk = find_android_sdk();
    std::vector<std::pair<std::string, std::string>> env;
    if (!java) {
        log_err("[build:gradle] WARNING: Could not detect JAVA_HOME");
        tx->send(yellow("[warn] JAVA_HOME not found — Gradle may fail"));
    } else {
        log_errf("[build:gradle] JAVA_HOME = {}", *java);
        tx->send("Using Java: " + *java);
        env.emplace_back("JAVA_HOME", *java);
    }
    if (sdk) {
        log_errf("[build:gradle] ANDROID_HOME = {}", *sdk);
        env.emplace_back("ANDROID_HOME", *sdk);
        env.emplace_back("ANDROID_SDK_ROOT", *sdk);
    }
    const std::string program = join_path(project_dir, "gradlew");
    log_errf("[build:gradle] Phase 1 — project_dir={}, command={} assembleDebug", debug_quoted(project_dir),
             debug_quoted(program));
    // A wrapper checked in without its execute bit still runs, through the shell.
    platform::ProcessSpec spec{program, {"assembleDebug"}, fs::path(project_dir), environment_with(env)};
    if (::access(program.c_str(), F_OK) == 0 && ::access(program.c_str(), X_OK) != 0)
        spec = {"/bin/sh", {program, "assembleDebug"}, fs::path(project_dir), spec.env};
    platform::ChildOptions options;
    options.out = platform::Stdio::Pipe;
    options.err = platform::Stdio::Pipe;
    options.own_process_group = true;
    auto child = platform::ChildProcess::spawn(spec, options);
    if (!child) co_return BuildOutcome::failed_with("Failed to spawn Gradle: " + child.error().message);
    log_errf("[build:gradle] Spawned with PID: Some({})", child->pid());

    Streams streams{"build:gradle:stdout", "build:gradle:stderr", [] {
                        return std::function<bool(std::string_view)>([](std::string_view line) { return is_gradle_noise(line); });
                    }};
    auto end = co_await follow_tool(*child, streams, tx, std::move(cancel));
    if (end.cancelled) co_return BuildOutcome::failure();
    if (end.wait_error) co_return BuildOutcome::failed_with("Gradle error: " + *end.wait_error);
    if (!end.status.success()) co_return BuildOutcome::failure();

    const std::string apk = project_dir + "/app/build/outputs/apk/debug/app-debug.apk";
    std::error_code ec;
    if (!fs::exists(fs::path(apk), ec)) {
        log_errf("[build:gradle] APK not found at {} — compile-only success", apk);
        co_return BuildOutcome::success();
    }
    log_errf("[build:gradle] Phase 2 — APK found: {}", apk);
    if (!serial) {
        log_err("[build:gradle] No device — skipping install");
        co_return BuildOutcome::success();
    }
    const std::string adb = find_adb();
    log_errf("[build:gradle] Using adb: {}", adb);
    tx->send(cyan("[install] Installing on device..."));
    log_errf("[build:gradle] Phase 3 — {} -s {} install -r {}", adb, *serial, apk);
    platform::ProcessSpec installed_spec{adb, {"-s", *serial, "install", "-r", apk}};
    auto installed = co_await capture(std::move(installed_spec));
    if (!installed) {
        log_errf("[build:gradle:install] Failed: {}", installed.error().message);
        tx->send(red("[install] Failed: " + installed.error().message));
        co_return BuildOutcome::failure();
    }
    log_errf("[build:gradle:install] status={}, stdout={}, stderr={}", status_text(*installed), utf8_lossy(installed->out),
             utf8_lossy(installed->err));
    if (installed->exit_code != 0) {
        tx->send(red("[install] Failed: " + trimmed(utf8_lossy(installed->err))));
        co_return BuildOutcome::failure();
    }
    tx->send(green("[install] Installed successfully"));

    const auto sdk_now = find_android_sdk();
    if (!sdk_now) co_return BuildOutcome::success();
    const auto aapt2 = find_aapt2(*sdk_now);
    if (!aapt2) co_return BuildOutcome::success();
    log_errf("[build:gradle] Using aapt2: {}", *aapt2);
    platform::ProcessSpec dumped_spec{*aapt2, {"dump", "packagename", apk}};
    auto dumped = co_await capture(std::move(dumped_spec));
    if (!dumped || dumped->exit_code != 0) co_return BuildOutcome::success();
    const std::string package = trimmed(utf8_lossy(dumped->out));
    // The name goes through the device's shell: only a package name may.
    if (!is_package_name(package)) {
        log_errf("[build:gradle] Not launching {}: not a package name", debug_quoted(package));
        co_return BuildOutcome::success();
    }
    log_errf("[build:gradle] Phase 4 — Launching {}", package);
    tx->send(cyan("[launch] Launching " + package + "..."));
    platform::ProcessSpec launched_spec{
        adb, {"-s", *serial, "shell", "monkey", "-p", package, "-c", "android.intent.category.LAUNCHER", "1"}};
    auto launched = co_await capture(std::move(launched_spec));
    if (!launched) {
        log_errf("[build:gradle:launch] Failed: {}", launched.error().message);
        co_return BuildOutcome::success();
    }
    log_errf("[build:gradle:launch] status={}, stderr={}", status_text(*launched), utf8_lossy(launched->err));
    if (launched->exit_code == 0) tx->send(green("[launch] " + package + " running on device"));
    co_return BuildOutcome::success();
}

constexpr const char* kXcodeScript =
    "exec xcodebuild \"$1\" \"$2\" -scheme \"$3\" -destination \"$4\" -derivedDataPath \"$5\" "
    "-allowProvisioningUpdates -skipPackagePluginValidation -skipMacroValidation";

// The built app: the exact <scheme>.app, else the first .app listed; nothing when there is none.
std::optional<std::string> find_built_app(const std::string& products, const std::string& exact) {
    std::error_code ec;
    fs::directory_iterator it(products, ec);
    if (ec) {
        log_errf("[build:run] Failed to read build products: {}", Error::from_os(ec.value()).message);
        return std::nullopt;
    }
    std::optional<fs::path> fallback;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = utf8_lossy(it->path().filename().native());
        if (name == exact) {
            log_errf("[build:run] Found exact match: {}", exact);
            return it->path().string();
        }
        if (!fallback && name.ends_with(".app")) fallback = it->path();
    }
    if (fallback) {
        log_errf("[build:run] WARNING: {} not found, falling back to Some({})", exact, debug_quoted(fallback->string()));
        return fallback->string();
    }
    log_err("[build:run] No .app found in build products — build-only success");
    return std::nullopt;
}

awaitable<BuildOutcome> run_xcode_build(std::string project_flag, std::string project_path, std::string scheme,
                                        std::string destination, std::shared_ptr<Broadcast<std::string>> tx,
                                        CancelReceiver cancel) {
    const auto device = device_identifier(destination);
    const std::string generic = "generic/platform=iOS";
    log_errf("[build:run] Phase 1 — xcodebuild {} {} -scheme {} -destination {} -allowProvisioningUpdates", project_flag,
             debug_quoted(project_path), debug_quoted(scheme), debug_quoted(generic));
    const std::string derived = home_dir_string() + "/Library/Caches/zephforge-build/" + scheme_folder_name(scheme);
    log_errf("[build:run] Shell args: script={}, project_flag={}, project_path={}, scheme={}, destination={}, derived_data={}",
             debug_quoted(kXcodeScript), debug_quoted(project_flag), debug_quoted(project_path), debug_quoted(scheme),
             debug_quoted(generic), debug_quoted(derived));
    platform::ProcessSpec spec{
        "/bin/bash", {"-l", "-c", kXcodeScript, "zeph-build-xcode", project_flag, project_path, scheme, generic, derived}};
    platform::ChildOptions options;
    options.out = platform::Stdio::Pipe;
    options.err = platform::Stdio::Pipe;
    options.own_process_group = true;
    auto child = platform::ChildProcess::spawn(spec, options);
    if (!child) {
        log_errf("[build:run] ERROR: Failed to spawn xcodebuild: {}", child.error().message);
        co_return BuildOutcome::failed_with("Failed to spawn xcodebuild: " + child.error().message);
    }
    log_errf("[build:run] xcodebuild spawned with PID: Some({})", child->pid());
    Streams streams{"build:stdout", "build:stderr", [] {
                        return std::function<bool(std::string_view)>(
                            [block = false](std::string_view line) mutable { return is_xcode_noise(line, block); });
                    }};
    auto end = co_await follow_tool(*child, streams, tx, std::move(cancel));
    if (end.cancelled) co_return BuildOutcome::failure();
    if (end.wait_error) co_return BuildOutcome::failed_with("xcodebuild error: " + *end.wait_error);
    if (!end.status.success()) co_return BuildOutcome::failure();

    if (!device) {
        log_err("[build:run] No device ID — skipping install");
        co_return BuildOutcome::success();
    }
    const std::string products = derived + "/Build/Products/Debug-iphoneos";
    const std::string exact = scheme + ".app";
    log_errf("[build:run] Phase 2 — looking for {} in {}", exact, products);
    auto lookup = [&] { return find_built_app(products, exact); };
    auto app = co_await run_blocking(std::move(lookup));
    if (!app) co_return BuildOutcome::success();

    log_errf("[build:run] Installing {} on device {}", *app, *device);
    tx->send(cyan("[install] Installing on device..."));
    platform::ProcessSpec installed_spec{"xcrun", {"devicectl", "device", "install", "app", "--device", *device, *app}};
    auto installed = co_await capture(std::move(installed_spec));
    if (!installed) {
        log_errf("[build:install] Failed to run devicectl: {}", installed.error().message);
        co_return BuildOutcome::failure();
    }
    log_errf("[build:install] status={}, stdout={}, stderr={}", status_text(*installed), utf8_lossy(installed->out),
             utf8_lossy(installed->err));
    if (installed->exit_code != 0) {
        tx->send(red("[install] Failed: " + trimmed(utf8_lossy(installed->err))));
        co_return BuildOutcome::failure();
    }

    const std::string plistbuddy = settings::current().get("plistbuddy");
    platform::ProcessSpec bundle_spec{plistbuddy, {"-c", "Print :CFBundleIdentifier", *app + "/Info.plist"}};
    auto bundle = co_await capture(std::move(bundle_spec));
    if (!bundle || bundle->exit_code != 0) co_return BuildOutcome::success();
    const std::string bundle_id = trimmed(utf8_lossy(bundle->out));
    log_errf("[build:run] Launching {} on device {}", bundle_id, *device);
    tx->send(cyan("[launch] Launching " + bundle_id + "..."));
    platform::ProcessSpec launched_spec{
        "xcrun", {"devicectl", "device", "process", "launch", "--terminate-existing", "--device", *device, bundle_id}};
    auto launched = co_await capture(std::move(launched_spec));
    if (!launched) {
        log_errf("[build:launch] Failed to launch: {}", launched.error().message);
        tx->send(red("[launch] Failed: " + launched.error().message));
    } else if (launched->exit_code != 0) {
        tx->send(red("[launch] Failed: " + trimmed(utf8_lossy(launched->err))));
    } else {
        tx->send(green("[launch] " + bundle_id + " running on device"));
    }
    co_return BuildOutcome::success();
}

}  // namespace

std::string BuildOutcome::debug() const {
    switch (kind) {
        case Kind::Success: return "Ok(true)";
        case Kind::Failure: return "Ok(false)";
        case Kind::Error: break;
    }
    return "Err(" + debug_quoted(error) + ")";
}

awaitable<void> CancelReceiver::wait() { co_await shared_->channel.async_receive(kTuple); }

std::pair<std::function<void()>, CancelReceiver> make_cancel_signal(asio::any_io_executor executor) {
    auto shared = std::make_shared<CancelReceiver::Shared>(std::move(executor));
    auto sender = std::make_shared<CancelSender>(shared);
    return {[sender] { sender->fire(); }, CancelReceiver(shared)};
}

std::string project_flag_for(const std::string& project_path) {
    auto name = fs::path(project_path).filename().string();
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "xcworkspace" ? "-workspace" : "-project";
}

awaitable<void> xcode_build_task(XcodeBuildJob job) {
    auto outcome = co_await run_xcode_build(job.project_flag, job.project_path, job.scheme, job.destination, job.build_tx,
                                            std::move(job.cancel));
    log_errf("[build] Build finished with result: {}", outcome.debug());
    co_await report_build_result(std::move(outcome), "xcodebuild or install step failed", job.destination, job.install, job.app,
                                 job.build_tx, job.inner, job.number);
}

awaitable<void> gradle_build_task(GradleBuildJob job) {
    auto outcome = co_await run_gradle_build(job.project_dir, job.destination, job.build_tx, std::move(job.cancel));
    log_errf("[build] Gradle build finished with result: {}", outcome.debug());
    co_await report_build_result(std::move(outcome), "Gradle build or install step failed", job.destination, job.install, job.app,
                                 job.build_tx, job.inner, job.number);
}

awaitable<void> report_build_result(BuildOutcome outcome, std::string failure_text, std::string target, bool install,
                                    std::shared_ptr<CompanionApp> app, std::shared_ptr<Broadcast<std::string>> build_tx,
                                    std::shared_ptr<Guarded<WebcamInner>> inner, std::uint64_t number) {
    const bool succeeded = outcome.kind == BuildOutcome::Kind::Success;
    std::optional<std::string> detail;
    if (outcome.kind == BuildOutcome::Kind::Failure) detail = failure_text;
    if (outcome.kind == BuildOutcome::Kind::Error) detail = outcome.error;
    if (succeeded) {
        build_tx->send(green("=== BUILD SUCCEEDED ==="));
        build_tx->send("__BUILD_DONE__:success");
    } else if (outcome.kind == BuildOutcome::Kind::Failure) {
        build_tx->send(red("=== BUILD FAILED ==="));
        build_tx->send("__BUILD_DONE__:failure");
    } else {
        log_errf("[build] Build error: {}", outcome.error);
        build_tx->send(red("Build error: " + outcome.error));
        build_tx->send("__BUILD_DONE__:failure");
    }

    if (app) {
        const auto timestamp = debug_log::now_unix_seconds();
        const int status = succeeded ? 200 : 500;
        std::optional<std::string> label;
        {
            auto fields = co_await inner->async_lock();
            if (fields->build_number == number) label = fields->build_label;
        }
        app->emit("mobile-activity", Json{{"detail", label ? Json(*label) : Json(nullptr)},
                                          {"method", "BUILD"},
                                          {"path", succeeded ? "/build → SUCCEEDED" : "/build → FAILED"},
                                          {"status", status},
                                          {"timestamp", timestamp}});
        auto log = [&](const std::string& message) {
            app->emit(debug_log::kDebugLogEvent, debug_log::system_entry(timestamp, message));
        };
        log(fmt::format("Build {}: {}", succeeded ? "SUCCESS" : "FAILURE", label ? *label : "?"));
        if (detail) log("Build error detail: " + *detail);
        log(fmt::format("Build target: {} (install: {})", target, install ? "yes" : "no — compile only"));
    }

    std::function<void()> dropped;
    {
        auto fields = co_await inner->async_lock();
        if (fields->build_number != number) co_return;  // a newer build owns the fields now
        fields->build_active = false;
        fields->build_result = succeeded ? "success" : "failure";
        fields->build_label.reset();
        dropped = std::move(fields->build_cancel);
        fields->build_cancel = nullptr;
    }
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    for (;;) {
        auto feed = bytes.find('\n');
        if (feed == std::string_view::npos) break;
        partial_.append(bytes.substr(0, feed));
        if (partial_.ends_with('\r')) partial_.pop_back();
        lines.push_back(std::exchange(partial_, {}));
        bytes.remove_prefix(feed + 1);
    }
    partial_.append(bytes);
    return lines;
}

std::optional<std::string> LineSplitter::finish() {
    if (partial_.empty()) return std::nullopt;
    return std::exchange(partial_, {});
}

}  // namespace zeph::webcam::build
