// A private PulseAudio server for one test: its socket in the given folder, PULSE_SERVER
// pointing at it while the object lives. Its default sink "speaker" is a null sink (what is
// played there can be recorded from "speaker.monitor"); "microphone" is a null sink too, and
// the default source "voice" hears what is played into it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::test {

class SoundServer {
public:
    // Needs a TempHome (the server keeps its cookie and state under HOME).
    SoundServer(TempHome& home, const std::filesystem::path& folder) : socket_(folder / "native") {
        std::filesystem::create_directories(folder);
        platform::ProcessSpec spec{
            "pulseaudio",
            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
             "--load=module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1",
             "--load=module-null-sink sink_name=speaker", "--load=module-null-sink sink_name=microphone",
             // A recorder takes no monitor for a microphone: a source of its own.
             "--load=module-remap-source master=microphone.monitor source_name=voice rate=48000 channels=1 format=s16le"}};
        platform::ChildOptions options;
        options.own_process_group = true;
        auto child = platform::ChildProcess::spawn(spec, options);
        if (!child) return;
        server_.emplace(std::move(*child));
        home.set("PULSE_SERVER", "unix:" + socket_.string());
        ready_ = wait_until([&] { return pactl({"info"}); }, std::chrono::seconds(20)) &&
                 pactl({"set-default-sink", "speaker"}) && pactl({"set-default-source", "voice"});
    }

    bool ready() const { return ready_; }

    // pactl against this server; true when it succeeded.
    static bool pactl(std::vector<std::string> args) {
        auto r = platform::run_capture({"pactl", std::move(args)}, {}, std::chrono::seconds(10));
        return r && r->exit_code == 0;
    }

private:
    std::filesystem::path socket_;
    std::optional<platform::ChildProcess> server_;  // killed with its group when dropped
    bool ready_ = false;
};

}  // namespace zeph::test
