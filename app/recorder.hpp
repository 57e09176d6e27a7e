#pragma once
// The recording of a run: "start.sav", the battery save at the start, and "events.txt", everything that
// entered the machine from outside pass by pass, with the sleep requests, faults and resets that came out.
// Nothing in the program reads recordings back; they are for replaying a reported problem.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/host.hpp"

namespace vl::game {

constexpr size_t kept_recordings = 7;  // old runs kept when a new one starts

// What the machine is given before a pass.
struct PassInput {
    uint16_t keys = 0;  // bit 15: lid closed
    uint16_t touch_pressed = 0;
    uint16_t touch_x = 0;
    uint16_t touch_y = 0;
    int64_t rtc = 0;  // the clock value in seconds
};

class Recorder {
public:
    // Creates "recordings" in `folder` (the settings file's folder), prunes old runs, and starts the run's
    // folder named by `unix_seconds`. Prints "recording this session: {}" or "no recording: {}".
    static std::optional<Recorder> start(const std::filesystem::path& folder, int64_t unix_seconds,
                                         std::span<const uint8_t> save, uint32_t rate, int64_t rtc, Console& console);

    // The keys, touch and rtc lines of pass n.
    void before_pass(const PassInput& in);
    // The mic, sleep, fault and reset lines of pass n; then the next pass.
    void after_pass(std::span<const int16_t> mic, bool sleep, std::span<const std::string> faults, bool reset);
    // A line for a fault that did not come from the game's code (the game thread stopped).
    void fault(std::string_view text);
    // Flushes and closes "events.txt".
    void close();

    const std::filesystem::path& folder() const { return folder_; }
    uint64_t pass() const { return n_; }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    Recorder(std::filesystem::path folder, std::unique_ptr<std::FILE, FileCloser> file, int64_t rtc);
    void line(std::string_view text);

    std::filesystem::path folder_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    uint64_t n_ = 0;
    int64_t rtc_ = 0;
    uint16_t touch_pressed_ = 0;
    uint16_t touch_x_ = 0;
    uint16_t touch_y_ = 0;
    uint16_t keys_ = 0;
};

}  // namespace vl::game
