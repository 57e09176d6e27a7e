#pragma once
// The whole emulated console with the engine's services around it. The game that runs on it (power-on, the
// per-frame driver, the flows) is built on top, in src/game/. Everything here lives on the game thread.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "machine/arm_blocks.hpp"
#include "machine/ext.hpp"
#include "machine/mic.hpp"
#include "machine/ram.hpp"
#include "machine/ram_bus.hpp"
#include "machine/rom.hpp"
#include "machine/subsystems.hpp"
#include "sound/siren.hpp"
#include "sound/snd7.hpp"

namespace vl {

namespace arm {
struct Core;
}

namespace machine {

constexpr uint32_t save_size = 0x80000;
constexpr uint8_t save_fill = 0xFF;
constexpr uint64_t instruction_budget = 4'000'000'000ull;
constexpr uint64_t frame_ticks = 8753;  // also the first VBlank tick
constexpr uint64_t instructions_per_tick = 85;
constexpr double ticks_per_second = 523655.96875;  // 33,513,982 Hz / 64
constexpr uint32_t first_nested_sp = 0x027E3778;
constexpr uint32_t crt0_stop = 0x02034A08;

}  // namespace machine

// The execution trace's window and output file, from VL_PCLOG.
struct TraceConfig {
    uint32_t start = 0;
    uint32_t stop = 0;
    std::string path;
};

// What the shadow mode saw of one getter: calls where native and game agreed, calls where they did not, and
// the first five disagreements (frame, native result, game result).
struct ShadowSample {
    uint64_t frame = 0;
    uint32_t native = 0;
    uint32_t game = 0;
    bool operator==(const ShadowSample&) const = default;
};
struct ShadowTally {
    uint64_t agreed = 0;
    uint64_t mismatches = 0;
    std::vector<ShadowSample> samples;
};

// The execution counts of one stretch between overlay changes: the overlays loaded while they were counted
// and the non-zero counters as (address, count), main RAM ascending, then ITCM ascending.
struct ProfileSegment {
    std::vector<std::array<uint32_t, 3>> overlays;  // overlay id, first address, end address (exclusive)
    std::vector<std::pair<uint32_t, uint32_t>> counts;
};

struct CardRead {
    uint32_t offset = 0;
    uint32_t length = 0;
};

class Machine {
public:
    // The registry gives the dispatch point the game's native ports and routine names; without one the
    // console is bare and its native arms run the game's own code.
    explicit Machine(Rom rom, const ext::Registry& registry = {});

    Machine(Machine&&) = default;
    Machine& operator=(Machine&&) = default;

    // The word of the static image at a guest address; outside the image a broken invariant.
    uint32_t lit(uint32_t addr) const { return rom.word(addr); }

    Mic mic;
    Snd7 snd7;
    std::optional<uint64_t> os_tick_base;
    std::optional<std::map<std::string, ShadowTally>> shadow_tallies;  // present when VL_SHADOW is set
    Rom rom;
    Ram ram;
    ext::Dispatch dispatch;
    // The interpreter's decoded code (none: every instruction is fetched and decoded as it runs).
    std::optional<arm::BlockCache<RamBus>> code_cache{std::in_place};
    std::vector<CardRead> card_reads;
    std::vector<std::string> notes;
    std::vector<ProfileSegment> profile_segments;
    std::vector<std::array<uint32_t, 3>> loaded_overlays;  // first word: the overlay id
    std::vector<std::string> log;                          // faults of the game's code
    std::vector<uint32_t> call_chain;                      // outermost first
    std::vector<uint32_t> mic_words;                       // microphone command words being gathered
    std::vector<uint8_t> save = std::vector<uint8_t>(machine::save_size, machine::save_fill);
    std::optional<std::vector<uint32_t>> profile_counts;  // per-halfword execution counters when profiling
    std::optional<TraceConfig> trace_config;             // taken away once the trace is written
    std::optional<std::vector<std::array<uint32_t, 17>>> trace_records;
    std::optional<uint32_t> r1_override;
    std::optional<uint32_t> check_native;  // the native VL_CHECK_NATIVE names
    uint32_t capture = 0;
    uint32_t capture_control = 0;
    std::optional<uint32_t> stop_at;
    uint16_t touch_pressed = 0;
    uint16_t touch_x = 0;
    uint16_t touch_y = 0;
    uint16_t keys = 0;  // bit 15: lid closed
    // Voice decoders by (game decoder record, channel), made on the first frame and dropped by its reset.
    std::map<std::pair<uint32_t, uint32_t>, siren::Decoder> voice_decoders;
    // Speaker name -> the game's own names it may stand for, from the translation's text file.
    std::map<std::string, std::vector<std::string>> speakers;
    uint64_t frames = 0;
    std::unordered_map<std::string, uint64_t> calls_by_name;
    std::unordered_map<uint32_t, uint64_t> calls_by_address;
    std::shared_ptr<const siren::Tables> voice_tables;  // loaded on the first voice frame
    // Ink start and end of the ASCII glyphs of two fonts, when the translation asks for proportional text.
    std::optional<std::array<uint8_t, 380>> ink;
    uint64_t checks_run = 0;
    uint64_t checks_clean = 0;
    std::map<std::string, uint64_t> check_tallies;  // difference messages and the two time totals
    uint64_t budget = machine::instruction_budget;
    std::map<uint32_t, uint32_t> fifo_callbacks;  // FIFO tag -> callback address
    std::map<uint32_t, uint64_t> fifo_sent;       // FIFO tag -> words sent
    std::map<uint32_t, uint64_t> card_commands;   // cartridge request command -> count
    uint64_t ticks = 0;
    uint64_t next_vblank = machine::frame_ticks;
    uint64_t fine = 0;  // instructions not yet making a whole tick, 0 to 84
    uint64_t irq_deliveries = 0;
    uint16_t touch_result_x = 0;
    uint16_t touch_result_y = 0;
    std::array<uint32_t, 7> rtc = {0, 1, 1, 0, 0, 0, 0};  // year, month, day, weekday, hour, minute, second
    uint32_t nested_sp = machine::first_nested_sp;
    uint32_t native_depth = 0;
    uint32_t return_address = 0;
    // The trapped call whose native is running, while no other run has started inside it: the caller's
    // core, stopped at the trapped address. A fall-back to that routine continues there.
    arm::Core* trapped_caller = nullptr;
    uint32_t trapped_address = 0;
    uint32_t chip_id = 0;
    uint32_t irq_depth = 0;
    bool asleep = false;
    bool save_dirty = false;
    bool trace_done = false;

    // Moves the non-zero execution counters into a new profile segment and zeroes them (profile.cpp).
    void profile_flush();

    // Runs the game's start-up code from its entry until it reaches the crt0 stop address.
    void run_crt0(Subsystems& hook, uint32_t entry);

    // The geometry engine's current frame drawn on the CPU at 256 x 192: colour words row by row, bit 15
    // marking drawn pixels.
    std::vector<uint16_t> layer3d() const;
};

// The charge of n instructions: moves the tick counter, and the next VBlank once when it is reached outside
// interrupt delivery. Raising the interrupt is the interpreter's business.
inline void charge(Machine& m, uint64_t n) {
    m.fine += n;
    m.ticks += m.fine / machine::instructions_per_tick;
    m.fine %= machine::instructions_per_tick;
    if (m.irq_depth == 0 && m.ticks >= m.next_vblank) m.next_vblank += machine::frame_ticks;
}

}  // namespace vl
