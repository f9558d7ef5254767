#include "commands/speech/speech.h"

#include <array>
#include <csignal>
#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "framework/command_table.h"
#include "media/devices/ffmpeg.h"
#include "platform/platform.h"
#include "support/log.h"
#include "support/utf8.h"

namespace zeph::commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Everything a pipe gives until its writer closes it.
asio::awaitable<std::string> read_to_end(asio::posix::stream_descriptor& pipe) {
    std::string out;
    std::array<char, 4096> buf;
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        out.append(buf.data(), n);
        if (ec) co_return out;
    }
}

// A started child run to its end without holding a worker of the runtime: both output pipes
// are read as they fill, and the exit is taken once the child has closed them.
asio::awaitable<Expected<platform::ProcessResult>> finish(platform::ChildProcess& child) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor out(executor, child.take_stdout());
    asio::posix::stream_descriptor err(executor, child.take_stderr());
    auto [out_text, err_text] = co_await (read_to_end(out) && read_to_end(err));
    auto status = child.wait();
    if (!status) co_return Unexpected(status.error());
    co_return platform::ProcessResult{status->exit_code, status->term_signal, std::move(out_text), std::move(err_text)};
}

asio::awaitable<Expected<platform::ProcessResult>> run_to_end(const platform::ProcessSpec& spec) {
    platform::ChildOptions options;
    options.out = platform::Stdio::Pipe;
    options.err = platform::Stdio::Pipe;
    options.own_process_group = true;
    auto child = platform::ChildProcess::spawn(spec, options);
    if (!child) co_return Unexpected(child.error());
    co_return co_await finish(*child);
}

std::string trimmed_text(std::string_view bytes) { return std::string(trim_unicode_space(utf8_lossy(bytes))); }

// A folder of one call's own, removed with everything in it when the call ends.
class CallFolder {
public:
    static Expected<CallFolder> create() {
        auto base = platform::private_temp_dir();
        if (!base) return Unexpected(base.error());
        std::string name = (*base / "voice-XXXXXX").string();
        if (!::mkdtemp(name.data())) return Unexpected(Error::from_os(errno, "mkdtemp " + name));
        return CallFolder(fs::path(name));
    }
    CallFolder(CallFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    CallFolder& operator=(CallFolder&&) = delete;
    ~CallFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit CallFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// 16 kHz, one channel, signed 16-bit: what the transcriber takes. Errors only, without the
// banner, so that a failure is its reason.
std::vector<std::string> conversion_args(const fs::path& clip, const fs::path& wav) {
    return {"-hide_banner", "-loglevel", "error", "-y",          "-i",  clip.string(), "-ar",
            "16000",        "-ac",       "1",     "-sample_fmt", "s16", wav.string()};
}

// The last line a program wrote that says something: its reason.
std::string last_line(std::string_view bytes) {
    std::string text = trimmed_text(bytes);
    auto at = text.find_last_of('\n');
    return at == std::string::npos ? text : std::string(trim_unicode_space(std::string_view(text).substr(at + 1)));
}

// Plain text beside the WAV file, as "<wav>.txt".
std::vector<std::string> transcriber_args(const fs::path& model, const fs::path& wav) {
    return {"-m", model.string(), "-f", wav.string(), "-l", "en", "--no-timestamps", "-otxt"};
}

// The transcriber's names, the first found is used.
constexpr std::array<const char*, 2> kTranscriberNames = {"whisper-cli", "main"};

std::mutex bundle_mutex;
std::optional<fs::path> bundle_cell;
std::optional<fs::path> looked_in_cell;

}  // namespace

struct ProcessSpeaker::Running {
    explicit Running(platform::ChildProcess c) : child(std::move(c)) {}
    std::mutex mutex;  // around the child: a signal never meets its reaping
    platform::ChildProcess child;
    bool reaped = false;
    bool stopped = false;  // ended by stop_all: no failure
};

namespace {

// Why a speech that ran was not heard: a failed exit, or an "error:" line (espeak-ng says so
// and still exits 0 when no sound device can be opened). Nothing when it was spoken.
std::optional<std::string> unheard(const platform::ExitStatus& status, std::string_view err) {
    std::string text = utf8_lossy(err);
    std::optional<std::string> said;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = trim_unicode_space(std::string_view(text).substr(at, end - at));
        if (line.starts_with("error:")) said = std::string(trim_unicode_space(line.substr(6)));
        at = end + 1;
    }
    if (said) return "no sound was played (" + *said + ")";
    if (status.exit_code != 0) {
        std::string why = status.term_signal ? fmt::format("ended by signal {}", status.term_signal)
                                             : fmt::format("exited with {}", status.exit_code);
        std::string reason = last_line(err);
        return "the speech program " + why + (reason.empty() ? "" : ": " + reason);
    }
    return std::nullopt;
}

}  // namespace

asio::awaitable<Expected<void>> ProcessSpeaker::speak(std::string text) {
    platform::ChildOptions options;
    options.in = platform::Stdio::Pipe;
    options.out = platform::Stdio::Pipe;  // closes when the speech program ends
    options.err = platform::Stdio::Pipe;
    options.own_process_group = true;
    auto child = platform::ChildProcess::spawn({program_, args_}, options);
    if (!child) co_return Unexpected(child.error());
    auto running = std::make_shared<Running>(std::move(*child));
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        running_.emplace(id, running);
    }
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor in(executor, running->child.take_stdin());
    asio::posix::stream_descriptor out(executor, running->child.take_stdout());
    asio::posix::stream_descriptor err(executor, running->child.take_stderr());
    // A speech stopped before it has read everything leaves the rest unwritten.
    auto write_all = [&]() -> asio::awaitable<void> {
        co_await asio::async_write(in, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        in.close();
        co_await read_to_end(out);
    };
    using namespace asio::experimental::awaitable_operators;
    std::string err_text = co_await (write_all() && read_to_end(err));
    std::optional<platform::ExitStatus> status;
    bool stopped;
    {
        std::lock_guard lock(running->mutex);
        if (auto waited = running->child.wait()) status = *waited;
        running->reaped = true;
        stopped = running->stopped;
    }
    {
        std::lock_guard lock(mutex_);
        running_.erase(id);
    }
    gone_.notify_all();
    if (!stopped && status)
        if (auto why = unheard(*status, err_text)) co_return Unexpected(Error(ErrorKind::Other, std::move(*why)));
    co_return Expected<void>{};
}

void ProcessSpeaker::stop_all() {
    std::map<std::uint64_t, std::shared_ptr<Running>> stopping;
    {
        std::lock_guard lock(mutex_);
        stopping = running_;
    }
    auto send = [&](int signo) {
        for (auto& [id, running] : stopping) {
            std::lock_guard lock(running->mutex);
            running->stopped = true;
            if (!running->reaped) (void)running->child.signal(signo);
        }
    };
    auto all_gone = [&] {
        for (auto& [id, running] : stopping)
            if (running_.contains(id)) return false;
        return true;
    };
    send(SIGTERM);
    std::unique_lock lock(mutex_);
    if (gone_.wait_for(lock, 5s, all_gone)) return;
    lock.unlock();
    // A speech program that shrugs off the polite request.
    send(SIGKILL);
    lock.lock();
    gone_.wait_for(lock, 5s, all_gone);
}

Speaker& default_speaker() {
    static ProcessSpeaker speaker("espeak-ng", {"-b", "1", "--stdin"});
    return speaker;
}

asio::awaitable<Expected<void>> tts_speak(Speaker& speaker, std::string text) {
    auto spoken = co_await speaker.speak(std::move(text));
    if (!spoken) co_return fail(spoken.error().with_prefix("TTS failed: "));
    co_return Expected<void>{};
}

fs::path whisper_bundle_folder(const fs::path& resource_dir) { return resource_dir / "assets" / "whisper-bundle"; }

std::string no_whisper_bundle(const std::optional<fs::path>& looked_in) {
    const std::string files = fmt::format("the model {} and the transcriber {} (or {})", kWhisperModel, kTranscriberNames[0],
                                          kTranscriberNames[1]);
    if (!looked_in)
        return "Speech recognition not available \u2014 the program's resource folder is unknown, so no speech bundle "
               "was looked for; it needs " +
               files + " in assets/whisper-bundle there.";
    return fmt::format("Speech recognition not available \u2014 no speech bundle in {}: it needs {} there.", looked_in->string(),
                       files);
}

std::optional<fs::path> find_whisper_bundle(const std::optional<fs::path>& resource_dir) {
    {
        std::lock_guard lock(bundle_mutex);
        looked_in_cell = resource_dir ? std::optional(whisper_bundle_folder(*resource_dir)) : std::nullopt;
    }
    if (resource_dir) {
        fs::path folder = whisper_bundle_folder(*resource_dir);
        std::error_code ec;
        if (fs::is_directory(folder, ec) && fs::exists(folder / kWhisperModel, ec)) {
            log_outf("[Whisper] Using bundled: {}", folder.string());
            return folder;
        }
    }
    log_out("[Whisper] Bundle not found");
    return std::nullopt;
}

void offer_whisper_bundle(fs::path folder) {
    std::lock_guard lock(bundle_mutex);
    if (!bundle_cell) bundle_cell = std::move(folder);
}

std::optional<fs::path> whisper_bundle() {
    std::lock_guard lock(bundle_mutex);
    return bundle_cell;
}

TranscriptionTools transcription_tools() {
    std::optional<fs::path> looked_in;
    {
        std::lock_guard lock(bundle_mutex);
        looked_in = looked_in_cell;
    }
    return {whisper_bundle(), webcam::FFMPEG_PATH.get().value_or("ffmpeg"), std::move(looked_in)};
}

asio::awaitable<Expected<std::string>> transcribe_audio(TranscriptionTools tools, std::vector<std::uint8_t> audio) {
    if (!tools.bundle) co_return fail(ErrorKind::NotFound, no_whisper_bundle(tools.looked_in));
    std::error_code ec;
    std::optional<fs::path> transcriber;
    for (const char* name : kTranscriberNames) {
        if (fs::exists(*tools.bundle / name, ec)) {
            transcriber = *tools.bundle / name;
            break;
        }
    }
    if (!transcriber) co_return fail(ErrorKind::NotFound, "whisper.cpp binary not found in bundle");
    fs::path model = *tools.bundle / kWhisperModel;
    if (!fs::exists(model, ec)) co_return fail(ErrorKind::NotFound, "whisper.cpp model file missing from bundle");

    auto folder = CallFolder::create();
    if (!folder) co_return fail(folder.error().with_prefix("Failed to write audio: "));
    fs::path clip = folder->path() / "zephforge-voice.webm";
    fs::path wav = folder->path() / "zephforge-voice.wav";
    std::string_view bytes(reinterpret_cast<const char*>(audio.data()), audio.size());
    platform::AtomicWriteOptions private_file;
    private_file.mode = 0600;
    if (auto written = platform::write_file_atomic(clip, bytes, private_file); !written)
        co_return fail(written.error().with_prefix("Failed to write audio: "));

    platform::ProcessSpec convert{tools.ffmpeg, conversion_args(clip, wav)};
    auto converted = co_await run_to_end(convert);
    if (!converted) co_return fail(converted.error().with_prefix("ffmpeg conversion failed: "));
    if (converted->exit_code != 0) co_return fail(ErrorKind::Other, "Audio conversion failed: " + last_line(converted->err));

    platform::ProcessSpec transcribe{*transcriber, transcriber_args(model, wav)};
    auto transcribed = co_await run_to_end(transcribe);
    if (!transcribed) co_return fail(transcribed.error().with_prefix("whisper-cli failed to start: "));
    if (transcribed->exit_code != 0) {
        std::string reason = trimmed_text(transcribed->err);
        co_return fail(ErrorKind::Other, reason.empty() ? std::string("Transcription failed") : "whisper-cli error: " + reason);
    }
    auto output = platform::read_file(wav.string() + ".txt");
    if (!output) co_return fail(output.error().with_prefix("Failed to read transcription output: "));
    std::string text(trim_unicode_space(*output));
    if (text.empty()) co_return fail(ErrorKind::Other, "No speech detected");
    co_return text;
}

void register_speech_commands(framework::CommandRegistry& commands) {
    framework::async_command(commands, "tts_speak", {"text"},
                             [](framework::App&, std::string text) { return tts_speak(default_speaker(), std::move(text)); });
    framework::sync_command(commands, "tts_stop", [](framework::App&) { default_speaker().stop_all(); });
    framework::async_command(commands, "transcribe_audio", {"audioData"}, [](framework::App&, std::vector<std::uint8_t> audio) {
        return transcribe_audio(transcription_tools(), std::move(audio));
    });
}

}  // namespace zeph::commands
