// Speech with the real programs: a speech program found on PATH (a stand-in that records, and
// espeak-ng into a private sound server), ffmpeg, and a transcriber bundle whose transcriber is
// a script that checks what it is given.
#include "commands/speech/speech.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "media/devices/ffmpeg.h"
#include "platform/platform.h"
#include "testing/captured_output.h"
#include "testing/run_sync.h"
#include "testing/sound_server.h"
#include "testing/temp_home.h"
#include "testing/wait.h"

namespace zeph::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) { return platform::read_file(path).value_or(""); }

void write_script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
}

class Speech : public testing::Test {
protected:
    void SetUp() override {
        platform::ignore_sigpipe();
        bin_ = home_.path() / "bin";
        fs::create_directories(bin_);
        home_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    }

    Expected<void> speak(Speaker& speaker, std::string text) { return test::run_sync(io_, tts_speak(speaker, std::move(text))); }

    test::TempHome home_;
    fs::path bin_;
    boost::asio::io_context io_;
};

TEST_F(Speech, TheSpeechProgramGetsTheTextByteForByteOnItsInput) {
    write_script(bin_ / "espeak-ng", "cat > '" + (home_.path() / "heard").string() + "'\nprintf '%s\\n' \"$@\" > '" +
                                         (home_.path() / "args").string() + "'\n");
    const std::string text = "it's \u2018quoted\u2019 -v";
    auto spoken = speak(default_speaker(), text);
    ASSERT_TRUE(spoken) << spoken.error().message;
    EXPECT_EQ(read_text(home_.path() / "heard"), text);
    EXPECT_EQ(read_text(home_.path() / "args"), "-b\n1\n--stdin\n");
}

TEST_F(Speech, WithoutTheSpeechProgramTheCallFailsWithTheReason) {
    home_.set("PATH", bin_.string());
    auto spoken = speak(default_speaker(), "hello");
    ASSERT_FALSE(spoken);
    EXPECT_EQ(spoken.error().message.rfind("TTS failed: ", 0), 0u) << spoken.error().message;
    EXPECT_GT(spoken.error().message.size(), std::string("TTS failed: ").size());
}

TEST_F(Speech, ASpeechThatWasNotHeardFailsWithWhy) {
    // The real espeak-ng with no sound device: it says so on its error output and exits 0.
    home_.set("PATH", "/usr/bin:/bin");
    home_.set("PULSE_SERVER", "unix:" + (home_.path() / "no-sound-server").string());
    home_.set("ALSA_CONFIG_PATH", "/dev/null");
    auto spoken = speak(default_speaker(), "hello");
    ASSERT_FALSE(spoken);
    EXPECT_EQ(spoken.error().message.rfind("TTS failed: no sound was played (", 0), 0u) << spoken.error().message;
    // A speech program that fails, with its reason's last line.
    write_script(bin_ / "espeak-ng", "cat > /dev/null\necho 'first line' >&2\necho '  the voice is missing ' >&2\nexit 3\n");
    home_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    spoken = speak(default_speaker(), "hello");
    ASSERT_FALSE(spoken);
    EXPECT_EQ(spoken.error().message, "TTS failed: the speech program exited with 3: the voice is missing");
}

TEST_F(Speech, StopEndsEverySpeechsProcessGroupAndReturnsOnceTheyAreGone) {
    // The speech program and a helper of its own, both in its group; each leaves its pid.
    const fs::path leader = home_.path() / "leader", helper = home_.path() / "helper";
    write_script(bin_ / "espeak-ng", "echo $$ > '" + leader.string() + ".tmp'; mv '" + leader.string() + ".tmp' '" +
                                         leader.string() + "'\nsleep 60 & echo $! > '" + helper.string() + ".tmp'; mv '" +
                                         helper.string() + ".tmp' '" + helper.string() + "'\nwait\n");
    ProcessSpeaker speaker("espeak-ng", {});
    std::optional<Expected<void>> first, second;
    boost::asio::co_spawn(
        io_, [&]() -> boost::asio::awaitable<void> { first = co_await tts_speak(speaker, "a long text"); },
        boost::asio::detached);
    std::thread runner([&] { io_.run(); });
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(leader) && fs::exists(helper); }));
    const long leader_pid = std::stol(read_text(leader)), helper_pid = std::stol(read_text(helper));

    speaker.stop_all();
    EXPECT_TRUE(test::process_ended(leader_pid));
    EXPECT_TRUE(test::wait_until([&] { return test::process_ended(helper_pid); }));
    runner.join();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(*first);  // a stopped speech is no failure

    // Nothing under way: stop returns at once, and speech works again afterwards.
    speaker.stop_all();
    fs::remove(leader);
    write_script(bin_ / "espeak-ng", "cat > /dev/null\n");
    second = speak(speaker, "again");
    EXPECT_TRUE(*second);
}

TEST_F(Speech, EspeakNgSpeaksIntoTheSoundServerAndTheReplyFollowsTheEndOfTheSpeech) {
    test::SoundServer sound(home_, home_.path() / "pulse");
    ASSERT_TRUE(sound.ready()) << "no private sound server";
    const fs::path recording = home_.path() / "speaker.wav", ended = home_.path() / "ended";
    platform::ChildOptions quiet;
    quiet.own_process_group = true;
    auto recorder = platform::ChildProcess::spawn(
        {"parecord", {"--device=speaker.monitor", "--file-format=wav", recording.string()}}, quiet);
    ASSERT_TRUE(recorder) << recorder.error().message;
    // The real espeak-ng; the mark is made only once it has ended.
    ProcessSpeaker speaker("/bin/sh", {"-c", "espeak-ng -b 1 --stdin && touch '" + ended.string() + "'"});
    auto spoken = speak(speaker, "Hello world, this is the assistant speaking.");
    ASSERT_TRUE(spoken) << spoken.error().message;
    EXPECT_TRUE(fs::exists(ended));

    ASSERT_TRUE(recorder->signal(SIGINT));
    ASSERT_TRUE(recorder->wait());
    auto stat = platform::run_capture({"sox", {recording.string(), "-n", "stat"}}, {}, 30s);
    ASSERT_TRUE(stat) << stat.error().message;
    auto at = stat->err.find("RMS     amplitude:");
    ASSERT_NE(at, std::string::npos) << stat->err;
    EXPECT_GT(std::stod(stat->err.substr(at + 18)), 0.01) << stat->err;
}

// A bundle folder with the model and, by name, transcriber scripts.
fs::path make_bundle(const fs::path& resources, const std::map<std::string, std::string>& transcribers, bool with_model = true) {
    fs::path bundle = resources / "assets" / "whisper-bundle";
    fs::create_directories(bundle);
    if (with_model) std::ofstream(bundle / kWhisperModel) << "model";
    for (auto& [name, body] : transcribers) write_script(bundle / name, body);
    return bundle;
}

class Transcription : public Speech {
protected:
    void SetUp() override {
        Speech::SetUp();
        // A spoken clip as the page records it: Opus in WebM.
        fs::path wav = home_.path() / "said.wav", webm = home_.path() / "said.webm";
        auto said = platform::run_capture({"espeak-ng", {"-w", wav.string(), "hello world"}}, {}, 30s);
        ASSERT_TRUE(said && said->exit_code == 0);
        auto encoded = platform::run_capture(
            {"ffmpeg", {"-loglevel", "error", "-i", wav.string(), "-c:a", "libopus", webm.string()}}, {}, 30s);
        ASSERT_TRUE(encoded && encoded->exit_code == 0) << (encoded ? encoded->err : encoded.error().message);
        auto bytes = read_text(webm);
        clip_.assign(bytes.begin(), bytes.end());
        private_ = home_.path() / "run" / "zephforge";
    }

    Expected<std::string> transcribe(TranscriptionTools tools, std::vector<std::uint8_t> audio) {
        return test::run_sync(io_, transcribe_audio(std::move(tools), std::move(audio)));
    }
    Expected<std::string> transcribe(const fs::path& bundle) { return transcribe({bundle, "ffmpeg"}, clip_); }

    // Nothing of any call is left in the private folder.
    bool nothing_left() const {
        std::error_code ec;
        return !fs::exists(private_, ec) || fs::is_empty(private_, ec);
    }

    std::vector<std::uint8_t> clip_;
    fs::path private_;
};

// The transcriber's checks: its arguments in order, and a 16 kHz mono 16-bit WAV file.
std::string checking_transcriber(const fs::path& log, const std::string& output) {
    return "printf '%s\\n' \"$@\" > '" + log.string() +
           "'\n"
           "[ \"$1 $3 $5 $6 $7 $8\" = \"-m -f -l en --no-timestamps -otxt\" ] || { echo bad arguments >&2; exit 3; }\n"
           "[ \"$(basename \"$2\")\" = ggml-tiny.en.bin ] || { echo bad model >&2; exit 3; }\n"
           "got=$(ffprobe -v error -show_entries stream=sample_rate,channels,sample_fmt -of csv=p=0 \"$4\")\n"
           "[ \"$got\" = \"s16,16000,1\" ] || { echo \"bad audio: $got\" >&2; exit 4; }\n"
           "printf '" +
           output + "' > \"$4.txt\"\n";
}

TEST_F(Transcription, AClipIsConvertedTranscribedAndTrimmedAndNothingIsLeftBehind) {
    const fs::path log = home_.path() / "transcriber-args";
    fs::path bundle = make_bundle(home_.path() / "app", {{"whisper-cli", checking_transcriber(log, "\\n  hello world \\n\\n")}});
    auto text = transcribe(bundle);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "hello world");
    // The WAV file lay in a folder of the call's own inside the private folder.
    std::istringstream args(read_text(log));
    std::vector<std::string> given;
    for (std::string line; std::getline(args, line);) given.push_back(line);
    ASSERT_EQ(given.size(), 8u);
    EXPECT_EQ(given[1], (bundle / kWhisperModel).string());
    EXPECT_EQ(fs::path(given[3]).parent_path().parent_path(), private_);
    EXPECT_EQ(fs::path(given[3]).filename(), "zephforge-voice.wav");
    EXPECT_EQ(fs::status(private_).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(nothing_left());
}

TEST_F(Transcription, TheFirstTranscriberOfTheBundleIsUsedWhisperCliThenMain) {
    const std::string says = "\\n  hello world \\n\\n";
    fs::path log = home_.path() / "log";
    fs::path only_main = make_bundle(home_.path() / "one", {{"main", checking_transcriber(log, "from main")}});
    EXPECT_EQ(transcribe(only_main).value_or("failed"), "from main");
    fs::path both = make_bundle(home_.path() / "two", {{"main", checking_transcriber(log, "from main")},
                                                       {"whisper-cli", checking_transcriber(log, "from whisper-cli")}});
    EXPECT_EQ(transcribe(both).value_or("failed"), "from whisper-cli");
}

TEST_F(Transcription, EachFailureHasItsMessageAndLeavesNothingBehind) {
    fs::path log = home_.path() / "log";
    const std::string fails = "echo '  the model broke  ' >&2\nexit 1\n";
    struct Case {
        const char* name;
        TranscriptionTools tools;
        std::vector<std::uint8_t> audio;
        std::string message;  // whole, or the beginning when it ends with "…"
    };
    std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'};
    Case cases[] = {
        {"no bundle",
         {std::nullopt, "ffmpeg", home_.path() / "app" / "assets" / "whisper-bundle"},
         clip_,
         "Speech recognition not available \u2014 no speech bundle in " +
             (home_.path() / "app" / "assets" / "whisper-bundle").string() +
             ": it needs the model ggml-tiny.en.bin and the transcriber whisper-cli (or main) there."},
        {"no resource folder",
         {std::nullopt, "ffmpeg", std::nullopt},
         clip_,
         "Speech recognition not available \u2014 the program's resource folder is unknown, so no speech bundle was "
         "looked for; it needs the model ggml-tiny.en.bin and the transcriber whisper-cli (or main) in "
         "assets/whisper-bundle there."},
        {"no transcriber", {make_bundle(home_.path() / "a", {}), "ffmpeg"}, clip_, "whisper.cpp binary not found in bundle"},
        {"no model",
         {make_bundle(home_.path() / "b", {{"whisper-cli", "exit 0\n"}}, false), "ffmpeg"},
         clip_,
         "whisper.cpp model file missing from bundle"},
        {"garbage",
         {make_bundle(home_.path() / "c", {{"whisper-cli", checking_transcriber(log, "x")}}), "ffmpeg"},
         garbage,
         "Audio conversion failed: " + (private_ / "voice-").string() + "…"},
        {"no ffmpeg",
         {make_bundle(home_.path() / "d", {{"whisper-cli", "exit 0\n"}}), home_.path() / "no-ffmpeg"},
         clip_,
         "ffmpeg conversion failed: …"},
        {"transcriber fails",
         {make_bundle(home_.path() / "e", {{"whisper-cli", fails}}), "ffmpeg"},
         clip_,
         "whisper-cli error: the model broke"},
        {"transcriber fails silently",
         {make_bundle(home_.path() / "f", {{"whisper-cli", "exit 1\n"}}), "ffmpeg"},
         clip_,
         "Transcription failed"},
        {"no output",
         {make_bundle(home_.path() / "g", {{"whisper-cli", "exit 0\n"}}), "ffmpeg"},
         clip_,
         "Failed to read transcription output: …"},
        {"blanks",
         {make_bundle(home_.path() / "h", {{"whisper-cli", checking_transcriber(log, " \\n\\t \\n")}}), "ffmpeg"},
         clip_,
         "No speech detected"},
    };
    for (auto& c : cases) {
        auto text = transcribe(c.tools, c.audio);
        ASSERT_FALSE(text) << c.name << ": " << *text;
        if (c.message.ends_with("…")) {
            std::string start = c.message.substr(0, c.message.size() - std::string("…").size());
            EXPECT_EQ(text.error().message.rfind(start, 0), 0u) << c.name << ": " << text.error().message;
            EXPECT_GT(text.error().message.size(), start.size()) << c.name;
        } else {
            EXPECT_EQ(text.error().message, c.message) << c.name;
        }
        EXPECT_TRUE(nothing_left()) << c.name;
    }
    // ffmpeg's reason alone, without its banner: the clip's name and what was wrong with it.
    auto text = transcribe(cases[4].tools, garbage);
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().message.ends_with("zephforge-voice.webm: Invalid data found when processing input"))
        << text.error().message;
}

TEST(WhisperBundle, FoundOnlyWithItsModelAndSaysWhichOnStandardOutputAndOfferedOnce) {
    test::TempHome home;
    fs::path with_model = home.path() / "with";
    fs::path bundle = make_bundle(with_model, {{"whisper-cli", "exit 0\n"}});
    fs::path without_model = home.path() / "without";
    make_bundle(without_model, {{"whisper-cli", "exit 0\n"}}, false);
    {
        test::CapturedOutput out(1);
        EXPECT_EQ(find_whisper_bundle(with_model), bundle);
        EXPECT_EQ(out.text(), "[Whisper] Using bundled: " + bundle.string() + "\n");
    }
    for (const std::optional<fs::path>& resources : {std::optional<fs::path>(without_model), std::optional<fs::path>()}) {
        test::CapturedOutput out(1);
        EXPECT_EQ(find_whisper_bundle(resources), std::nullopt);
        EXPECT_EQ(out.text(), "[Whisper] Bundle not found\n");
        // Where it looked, for the message of a transcription without it.
        EXPECT_EQ(transcription_tools().looked_in, resources ? std::optional(whisper_bundle_folder(*resources)) : std::nullopt);
    }
    // Offered once: the first offer stays.
    offer_whisper_bundle(bundle);
    offer_whisper_bundle(without_model);
    EXPECT_EQ(whisper_bundle(), bundle);
    EXPECT_EQ(transcription_tools().bundle, bundle);
    // ffmpeg by its bare name until the resolver has chosen one.
    EXPECT_EQ(transcription_tools().ffmpeg, "ffmpeg");
    webcam::FFMPEG_PATH.set("/usr/bin/ffmpeg");
    EXPECT_EQ(transcription_tools().ffmpeg, "/usr/bin/ffmpeg");
}

}  // namespace
}  // namespace zeph::commands
