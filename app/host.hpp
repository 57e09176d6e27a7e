#pragma once
// The seams between the shell's core and the platform: time and sleep, the standard error stream, audio
// and microphone streams, dialogs, the set-up, the launcher and the event loop. The core is written against
// these so that start-up and the game thread run in tests without a display or a sound device.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "machine/mic.hpp"
#include "sound/audio_queue.hpp"

namespace vl::game {

class Clock {
public:
    using Instant = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual Instant now() = 0;
    virtual void sleep(std::chrono::nanoseconds d) = 0;
    // The host's local time in whole seconds (UTC plus the host's offset).
    virtual int64_t local_seconds() = 0;
    // Whole seconds since 1970-01-01 UTC; 0 before that date.
    virtual int64_t unix_seconds() = 0;
};

class SystemClock final : public Clock {
public:
    Instant now() override;
    void sleep(std::chrono::nanoseconds d) override;
    int64_t local_seconds() override;
    int64_t unix_seconds() override;
};

// Lines for the player and the developer; the standard error stream in the program.
class Console {
public:
    virtual ~Console() = default;
    virtual void print(std::string_view text) = 0;
};

class StderrConsole final : public Console {
public:
    void print(std::string_view text) override;
};

// A running audio stream; it stops when released.
class AudioStream {
public:
    virtual ~AudioStream() = default;
};

struct OutputStart {
    std::unique_ptr<AudioStream> stream;
    std::shared_ptr<AudioQueue> queue;  // handed to the machine's sound driver
    uint32_t rate = 0;
};

struct MicStart {
    std::unique_ptr<AudioStream> stream;
    std::shared_ptr<MicQueue> queue;  // handed to the machine's microphone
    uint32_t rate = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // The output stream on the named device (none: the system default), playing the queue at the shared
    // volume; the error is the reason shown after "no sound: ".
    virtual Result<OutputStart> open_output(const std::optional<std::string>& device, uint32_t priming_ms,
                                            std::shared_ptr<std::atomic<uint32_t>> volume) = 0;
    // The default input device's stream; the error is the reason shown after "no microphone: ".
    virtual Result<MicStart> start_mic() = 0;
    // The output devices' names in the service's order; empty when they cannot be listed.
    virtual std::vector<std::string> output_devices() { return {}; }
};

// A build without an audio service: every device is missing.
class NoAudio final : public AudioHost {
public:
    Result<OutputStart> open_output(const std::optional<std::string>&, uint32_t,
                                    std::shared_ptr<std::atomic<uint32_t>>) override {
        return fail("no output device");
    }
    Result<MicStart> start_mic() override { return fail("no input device"); }
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Prints "{title}: {text}" on the console first, then shows a modal error dialog.
    virtual void error(std::string_view title, std::string_view text) = 0;
    // A modal message dialog; `warning` chooses the warning level over the information level.
    virtual void message(std::string_view title, std::string_view text, bool warning) = 0;
    // A modal question with OK and Cancel; true exactly when OK was pressed.
    virtual bool ask(std::string_view title, std::string_view text) = 0;
    // A modal open-file dialog with one filter of these extensions (without dots); none when cancelled.
    virtual std::optional<std::filesystem::path> open_file(std::string_view title, std::string_view filter_name,
                                                           std::span<const std::string_view> extensions) = 0;
    // A modal save-file dialog proposing `default_name`; none when cancelled.
    virtual std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view default_name) = 0;
};

// Dialogs without a window system: the texts go to the console.
class ConsoleDialogs final : public Dialogs {
public:
    explicit ConsoleDialogs(Console& console) : console_(console) {}
    void error(std::string_view title, std::string_view text) override;
    void message(std::string_view title, std::string_view text, bool warning) override;
    // Nobody can answer: a question is declined and a file dialog cancelled.
    bool ask(std::string_view title, std::string_view text) override;
    std::optional<std::filesystem::path> open_file(std::string_view title, std::string_view filter_name,
                                                   std::span<const std::string_view> extensions) override;
    std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view default_name) override;

private:
    Console& console_;
};

// The first-run set-up over the game folder: the content folder, or an error text ("no game file chosen"
// when the player cancelled).
class Setup {
public:
    virtual ~Setup() = default;
    virtual Result<std::filesystem::path> prepare(const std::filesystem::path& game_folder) = 0;
};

constexpr std::string_view no_game_file_chosen = "no game file chosen";

// A folder or file the desktop's opener did not open: it could not be started, or it ended with a failure.
struct OpenFailure {
    std::string title;  // what the player chose ("Show Game Folder")
    std::filesystem::path target;
    std::string reason;  // "xdg-open failed (exit status 4)"

    bool operator==(const OpenFailure&) const = default;
};

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts this program again with the arguments after the program path, without waiting; `drop_no_patch`
    // starts it without VL_NO_PATCH in its environment. A failure to start is ignored.
    virtual void restart(std::span<const std::string> args, bool drop_no_patch) = 0;
    // Hands a folder or file to the desktop's opener (its one argument), without waiting. When the opener
    // cannot be started, or ends with a failure later, that is kept under `title` for take_failures.
    virtual void open(const std::filesystem::path& target, std::string_view title) = 0;
    // The failures seen since the last call, oldest first. Any thread may have seen them; the caller shows
    // them to the player.
    virtual std::vector<OpenFailure> take_failures() = 0;
};

}  // namespace vl::game
