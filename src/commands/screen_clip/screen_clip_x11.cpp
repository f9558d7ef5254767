// The X11 region picker; a Windows build puts the screen-clip overlay's in its place.
#include <csignal>

#include "commands/screen_clip/screen_clip.h"
#include "platform/platform.h"

namespace zeph::commands {
namespace {

class MaimClipper final : public ScreenClipper {
public:
    Expected<void> clip(const std::filesystem::path& png, std::chrono::milliseconds deadline) override {
        platform::ProcessSpec spec;
        spec.program = "maim";
        spec.args = {"-s", "-f", "png", png.string()};
        platform::ChildOptions options;
        // Its region picker (slop) is its child: the deadline ends both.
        options.own_process_group = true;
        auto child = platform::ChildProcess::spawn(spec, options);
        if (!child) return fail(child.error().with_prefix("Failed to run screenshot capture: "));
        auto ended = child->wait_for(deadline);
        if (!ended) return fail(ended.error().with_prefix("Failed to run screenshot capture: "));
        if (!*ended) {
            (void)child->kill();
            (void)child->wait();
            std::error_code ec;
            std::filesystem::remove(png, ec);
            return fail(ErrorKind::Interrupted, "Screenshot cancelled");
        }
        if (!(*ended)->success()) return fail(ErrorKind::Interrupted, "Screenshot cancelled");
        return {};
    }
};

}  // namespace

std::unique_ptr<ScreenClipper> system_screen_clipper() { return std::make_unique<MaimClipper>(); }

}  // namespace zeph::commands
