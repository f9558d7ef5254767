// The build jobs: the Gradle and Xcode builds as background tasks that stream their tools'
// output (noise withheld, errors in red) on build_tx, stop on the build's cancel signal, install
// and launch on the chosen device, and end with the completion report that closes the build.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "companion/state/state.h"

namespace zeph::webcam::build {

// How a job ended: the tool succeeded (whatever install or launch gave after a good install),
// failed (non-zero exit, cancel, failed install), or could not be started or awaited.
struct BuildOutcome {
    enum class Kind { Success, Failure, Error } kind = Kind::Failure;
    std::string error;  // Kind::Error only

    static BuildOutcome success() { return {Kind::Success, {}}; }
    static BuildOutcome failure() { return {Kind::Failure, {}}; }
    static BuildOutcome failed_with(std::string text) { return {Kind::Error, std::move(text)}; }
    // "Ok(true)", "Ok(false)" or Err("...").
    std::string debug() const;
};

// The build's one-shot cancel signal. The sending end is a function that fires it; dropping
// every copy of the function without calling it counts as a cancel too.
class CancelReceiver {
public:
    struct Shared;
    explicit CancelReceiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // Completes once the signal fires or its sender is gone.
    boost::asio::awaitable<void> wait();

private:
    std::shared_ptr<Shared> shared_;
};
std::pair<std::function<void()>, CancelReceiver> make_cancel_signal(boost::asio::any_io_executor executor);

// What the build route hands to a job.
struct XcodeBuildJob {
    std::shared_ptr<CompanionApp> app;
    std::string project_path;
    std::string scheme;
    std::string destination;
    std::string project_flag;  // "-workspace" or "-project"
    bool install = false;      // the destination holds "id="
    std::shared_ptr<Broadcast<std::string>> build_tx;
    std::shared_ptr<Guarded<WebcamInner>> inner;
    CancelReceiver cancel;
    std::uint64_t number = 0;  // the build_number the fields carry for this build
};

struct GradleBuildJob {
    std::shared_ptr<CompanionApp> app;
    std::string project_dir;
    std::string destination;
    bool install = false;  // the destination begins with "adb:"
    std::shared_ptr<Broadcast<std::string>> build_tx;
    std::shared_ptr<Guarded<WebcamInner>> inner;
    CancelReceiver cancel;
    std::uint64_t number = 0;
};

// "-workspace" for the extension "xcworkspace", else "-project".
std::string project_flag_for(const std::string& project_path);

// The jobs' bodies, started detached by the build route.
boost::asio::awaitable<void> xcode_build_task(XcodeBuildJob job);
boost::asio::awaitable<void> gradle_build_task(GradleBuildJob job);

// The closing line and done marker, the activity and log events, and the build fields back to
// idle; the fields and the label only while they are still this build's (`number`).
boost::asio::awaitable<void> report_build_result(BuildOutcome outcome, std::string failure_text, std::string target, bool install,
                                                 std::shared_ptr<CompanionApp> app,
                                                 std::shared_ptr<Broadcast<std::string>> build_tx,
                                                 std::shared_ptr<Guarded<WebcamInner>> inner, std::uint64_t number);

// Lines from pieces of a byte stream: a line ends at a line feed (a carriage return before it
// dropped); what follows the last line feed waits for more.
class LineSplitter {
public:
    // The lines `bytes` completes.
    std::vector<std::string> feed(std::string_view bytes);
    // The unfinished last line, when the stream ends with one.
    std::optional<std::string> finish();

private:
    std::string partial_;
};

// How long a cancelled build's process group has between SIGTERM and SIGKILL.
inline constexpr std::chrono::seconds kCancelGrace{3};

}  // namespace zeph::webcam::build
