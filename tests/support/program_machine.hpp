#pragma once
// Machines over synthetic program images: assembled code placed at guest addresses of the static image,
// the literal words the run loop and the frame driver (with its fade step) read pointed at quiet variables,
// and the game's service routines (post-interrupt, alarm, the five start-up routines) as stubs that return
// at once.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "game/game.hpp"
#include "machine/machine.hpp"
#include "support/asm.hpp"
#include "support/game_folder.hpp"
#include "support/image_builder.hpp"

namespace vl::test {

// Game variables the default image's literal words point at.
namespace guest {
constexpr uint32_t reschedule_flag = 0x02300000;  // halfword
constexpr uint32_t alarm_queue = 0x02300010;      // the next alarm record is the word at +4
constexpr uint32_t frame_flag = 0x02300020;
constexpr uint32_t frame_counter = 0x02300024;
constexpr uint32_t fade_record = 0x02300040;  // two channels of 20 bytes, zero: both fading to black by step 0
constexpr uint32_t scratch = 0x02301000;  // free for tests
// The main-state stack lives in the image: depth 0 with state 1, in which the frame runs no flow and starts no
// game load.
constexpr uint32_t main_depth = 0x020000BC;
constexpr uint32_t main_states = 0x020000C0;  // 15 words
constexpr uint32_t main_levels = 0x02300100;  // 0x80 bytes
}  // namespace guest

class ProgramMachine {
public:
    ProgramMachine();
    // The same defaults placed over an image the caller prepared (for example one filled with `bx lr`).
    explicit ProgramMachine(ImageBuilder base);

    ImageBuilder& image() { return image_; }
    GameFolder& folder() { return folder_; }
    ProgramMachine& code(uint32_t addr, std::string_view source, Isa isa = Isa::Arm) {
        image_.code(addr, source, isa);
        return *this;
    }

    // Writes the image and builds the game around a new machine.
    std::unique_ptr<Game> start(std::unique_ptr<Subsystems> hook = std::make_unique<NoSubsystems>());

private:
    GameFolder folder_;
    ImageBuilder image_;
};

// Records calls: each address gets a stub that appends (address, r0) to a list in guest memory and returns
// the word set with `set_result` (0 unless set).
class CallRecorder {
public:
    static constexpr uint32_t common = 0x0200F000;
    static constexpr uint32_t list = 0x02310000;     // count, then (address, r0) pairs
    static constexpr uint32_t results = 0x02320000;  // + (address AND 0xFFFF)

    // Places the stubs and the common routine into the image.
    static void place(ImageBuilder& image, std::span<const uint32_t> addresses);
    static void set_result(Ram& ram, uint32_t address, uint32_t value);
    static std::vector<std::pair<uint32_t, uint32_t>> calls(const Ram& ram);
};

}  // namespace vl::test
