// Speech both ways: texts read aloud by a speech program, and a recorded clip turned into text
// by ffmpeg and the transcriber of the speech bundle that ships beside the program.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "framework/commands.h"
#include "support/expected.h"

namespace zeph::commands {

// Reads texts aloud. Speeches may overlap; stop_all ends every one under way.
class Speaker {
public:
    virtual ~Speaker() = default;
    // Speaks `text` and finishes when the speech has ended (or was stopped).
    virtual boost::asio::awaitable<Expected<void>> speak(std::string text) = 0;
    // Ends every speech under way and returns once they are gone.
    virtual void stop_all() = 0;
};

// A speech program that reads its standard input aloud, each speech in a process group of its
// own. The text goes in as bytes, never as an argument, so nothing in it is an option.
class ProcessSpeaker final : public Speaker {
public:
    ProcessSpeaker(std::filesystem::path program, std::vector<std::string> args)
        : program_(std::move(program)), args_(std::move(args)) {}

    boost::asio::awaitable<Expected<void>> speak(std::string text) override;
    void stop_all() override;

private:
    struct Running;
    std::filesystem::path program_;
    std::vector<std::string> args_;
    std::mutex mutex_;
    std::condition_variable gone_;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Running>> running_;
};

// The program's speaker: espeak-ng from PATH.
Speaker& default_speaker();

// tts_speak {text}: null once the speech has ended; "TTS failed: <reason>" when the speech
// program cannot be started.
boost::asio::awaitable<Expected<void>> tts_speak(Speaker& speaker, std::string text);

inline constexpr const char* kWhisperModel = "ggml-tiny.en.bin";

// Where the speech bundle is looked for: <resources>/assets/whisper-bundle.
std::filesystem::path whisper_bundle_folder(const std::filesystem::path& resource_dir);

// The speech bundle: <resources>/assets/whisper-bundle when it holds the model. Says which on
// standard output. The folder looked in is kept for the message of a transcription without one.
std::optional<std::filesystem::path> find_whisper_bundle(const std::optional<std::filesystem::path>& resource_dir);

// Why there is no transcription: the folder looked in (none: the program knows no resource
// folder) and the two files it needs there.
std::string no_whisper_bundle(const std::optional<std::filesystem::path>& looked_in);

// WHISPER_BUNDLE: the bundle folder of this process, offered once at set-up; the first offer
// wins and later ones are dropped.
void offer_whisper_bundle(std::filesystem::path folder);
std::optional<std::filesystem::path> whisper_bundle();

// What a transcription runs: the bundle (none: unavailable) and ffmpeg.
struct TranscriptionTools {
    std::optional<std::filesystem::path> bundle;
    std::filesystem::path ffmpeg = "ffmpeg";
    std::optional<std::filesystem::path> looked_in;  // where the bundle was looked for
};
// The process's own: WHISPER_BUNDLE, FFMPEG_PATH or the bare name, and the folder looked in.
TranscriptionTools transcription_tools();

// transcribe_audio {audioData}: the clip converted to 16 kHz mono 16-bit WAV and transcribed;
// the text trimmed. Each call works in a folder of its own inside the program's private
// folder, removed when the call ends.
boost::asio::awaitable<Expected<std::string>> transcribe_audio(TranscriptionTools tools, std::vector<std::uint8_t> audio);

// tts_speak, tts_stop and transcribe_audio.
void register_speech_commands(framework::CommandRegistry& commands);

}  // namespace zeph::commands
