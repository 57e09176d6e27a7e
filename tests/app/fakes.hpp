#pragma once
// Stand-ins for the platform seams of the shell: a clock that moves only when told (sleeps move it), a
// console that keeps every line, and an audio host whose microphone answers as scripted.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/game_thread.hpp"
#include "app/host.hpp"
#include "machine/machine.hpp"

namespace vl::game::test {

class FakeClock final : public Clock {
public:
    Instant now() override {
        std::lock_guard g(lock_);
        return t_;
    }
    void sleep(std::chrono::nanoseconds d) override {
        {
            std::lock_guard g(lock_);
            t_ += d;
            slept_ += d;
            ++sleeps_;
        }
        if (on_sleep) on_sleep(d);
    }
    int64_t local_seconds() override { return local; }
    int64_t unix_seconds() override { return unix; }

    void advance(std::chrono::nanoseconds d) {
        std::lock_guard g(lock_);
        t_ += d;
    }
    std::chrono::nanoseconds slept() {
        std::lock_guard g(lock_);
        return slept_;
    }
    uint64_t sleeps() {
        std::lock_guard g(lock_);
        return sleeps_;
    }

    // Runs after every sleep, on the sleeping thread.
    std::function<void(std::chrono::nanoseconds)> on_sleep;
    int64_t local = 1'000'000;
    int64_t unix = 1'700'000'000;

private:
    std::mutex lock_;
    Instant t_{std::chrono::hours(1)};
    std::chrono::nanoseconds slept_{0};
    uint64_t sleeps_ = 0;
};

class FakeConsole final : public Console {
public:
    void print(std::string_view text) override {
        std::lock_guard g(lock_);
        text_ += text;
    }
    std::string text() {
        std::lock_guard g(lock_);
        return text_;
    }
    size_t count(std::string_view line) {
        const std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1)) ++n;
        return n;
    }

private:
    std::mutex lock_;
    std::string text_;
};

class FakeStream final : public AudioStream {
public:
    explicit FakeStream(int& open) : open_(open) { ++open_; }
    ~FakeStream() override { --open_; }

private:
    int& open_;
};

class FakeAudio final : public AudioHost {
public:
    Result<OutputStart> open_output(const std::optional<std::string>& device, uint32_t priming_ms,
                                    std::shared_ptr<std::atomic<uint32_t>> volume) override {
        asked_device = device;
        asked_ms = priming_ms;
        if (!output_rate) return fail("no output device");
        return OutputStart{std::make_unique<FakeStream>(outputs_open), std::make_shared<AudioQueue>(), output_rate};
    }
    Result<MicStart> start_mic() override {
        ++mic_starts;
        if (!mic_rate) return fail("no input device");
        return MicStart{std::make_unique<FakeStream>(mics_open), std::make_shared<MicQueue>(), mic_rate};
    }

    uint32_t output_rate = 0;  // 0: no output device
    uint32_t mic_rate = 0;     // 0: no input device
    std::optional<std::string> asked_device;
    uint32_t asked_ms = 0;
    int outputs_open = 0;
    int mics_open = 0;
    int mic_starts = 0;
};

// What a scripted machine saw of its frames; it outlives the machine, which the game thread releases.
struct FrameLog {
    std::vector<Clock::Instant> times;  // when each frame ran
    std::vector<PassInput> inputs;      // the input words of each frame (rtc left 0)
};

// A machine without a program whose frames are scripted: each takes one frame's ticks and `cost` of the
// fake clock's time, then runs the script.
class Scripted final : public Emulation {
public:
    Scripted(FakeClock& clock, FrameLog& log, std::function<uint32_t(Machine&, uint64_t)> script)
        : clock_(clock), log_(log), script_(std::move(script)) {}
    Machine& machine() override { return m_; }
    uint32_t frame() override {
        m_.ticks += machine::frame_ticks;
        clock_.advance(cost);
        log_.times.push_back(clock_.now());
        log_.inputs.push_back({m_.keys, m_.touch_pressed, m_.touch_x, m_.touch_y, 0});
        return script_ ? script_(m_, log_.times.size()) : 0;  // frames count from 1
    }

    std::chrono::nanoseconds cost{0};

private:
    static Rom small_rom() {
        Rom rom;
        rom.static_base = 0x02000000;
        rom.static_image.assign(0x100, 0);
        return rom;
    }

    FakeClock& clock_;
    FrameLog& log_;
    std::function<uint32_t(Machine&, uint64_t)> script_;
    Machine m_{small_rom()};
};

class FakeDialogs final : public Dialogs {
public:
    void error(std::string_view title, std::string_view text) override {
        shown.push_back(std::string(title) + ": " + std::string(text));
    }
    void message(std::string_view title, std::string_view text, bool warning) override {
        shown.push_back(std::string(warning ? "warning " : "") + std::string(title) + ": " + std::string(text));
    }
    // Questions take the next scripted answer (OK when none is left); file dialogs the next scripted path
    // (cancel when none is left). Every dialog is logged in `shown`.
    bool ask(std::string_view title, std::string_view text) override {
        shown.push_back("ask " + std::string(title) + ": " + std::string(text));
        if (answers.empty()) return true;
        const bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::optional<std::filesystem::path> open_file(std::string_view title, std::string_view filter_name,
                                                   std::span<const std::string_view> extensions) override {
        std::string line = fmt::format("open {}: {}", title, filter_name);
        for (std::string_view e : extensions) line += fmt::format(" {}", e);
        shown.push_back(line);
        return next_file();
    }
    std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view default_name) override {
        shown.push_back("save " + std::string(title) + ": " + std::string(default_name));
        return next_file();
    }
    std::vector<std::string> shown;
    std::vector<bool> answers;
    std::vector<std::optional<std::filesystem::path>> files;

private:
    std::optional<std::filesystem::path> next_file() {
        if (files.empty()) return std::nullopt;
        auto f = files.front();
        files.erase(files.begin());
        return f;
    }
};

// Opens nothing; with `fail` set every opening fails with that reason.
class FakeLauncher final : public Launcher {
public:
    void restart(std::span<const std::string> args, bool drop_no_patch) override {
        restarts.push_back({std::vector<std::string>(args.begin(), args.end()), drop_no_patch});
    }
    void open(const std::filesystem::path& target, std::string_view title) override {
        opened.push_back(target);
        if (fail) failures.push_back({std::string(title), target, *fail});
    }
    std::vector<OpenFailure> take_failures() override { return std::exchange(failures, {}); }
    std::vector<std::pair<std::vector<std::string>, bool>> restarts;
    std::vector<std::filesystem::path> opened;
    std::optional<std::string> fail;
    std::vector<OpenFailure> failures;
};

}  // namespace vl::game::test
