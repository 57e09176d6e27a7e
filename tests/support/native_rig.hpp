#pragma once
// The native test rig: a synthetic program image to test native ports and ported flows over, a meter of the
// instructions a native charges, and a host hook that records what it is offered.
//
//   NativeRig rig;                               // static image 0x02000000-0x02100000, every word `bx lr`
//   const uint32_t depth = rig.var(0x0203DBE8);  // a literal word pointing at a fresh arena variable
//   rig.lit(0x0203DBEC, rig.alloc(64));          // any literal word
//   rig.stub(0x0203FD58, {7, 8});                // records its calls; answers 7, then 8 from then on
//   rig.returns(0x02043030, 1);                  // returns 1, records nothing
//   rig.start();                                 // builds the game with a RecordingHook
//   rig.poke(depth, 3);
//   ChargeMeter meter(rig.machine());
//   const uint32_t r = rig.call(0x0203DBF0, {5});  // through ext::call; call_from_code reaches it by a `bl`
//   rig.stub_calls();                            // [{0x0203FD58, {r0, r1, r2, r3, sp[0], ..., sp[3]}}, ...]
//   meter.charged();                             // instructions charged since the meter was made
//   rig.hook().calls;                            // what the dispatch point offered the host hook
//
// Tables of cases go through run_case: guest memory before, the arguments, then the result, the charge and
// guest memory after; arena bytes that a case does not name must stay as they were.
//
// Layout: the variables arena is main RAM from 0x02200000 (zero to start with); the stub log, stub table and
// answers lie behind it; the rig's own code sits at the top of the image (0x020FF000), above every routine of
// the game's static image. ProgramMachine's defaults (frame driver literals, quiet service routines) are in
// place, so Game::frame and power_on run over the image.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/game.hpp"
#include "machine/arg.hpp"
#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "support/asm.hpp"
#include "support/program_machine.hpp"

namespace vl::test {

namespace rig_mem {
constexpr uint32_t image_base = 0x02000000;
constexpr uint32_t image_end = 0x02100000;
constexpr uint32_t rig_code = 0x020FF000;  // the rig's routines
constexpr uint32_t arena = 0x02200000;
constexpr uint32_t arena_end = 0x02280000;
constexpr uint32_t stub_log = 0x02280000;      // count, then records of 10 words (stub index, r0-r3, 4 stack words)
constexpr uint32_t log_capacity = 6000;   // records
constexpr uint32_t stub_table = 0x022C0000;    // per stub: answers address, answer count, next answer, calls so far
constexpr uint32_t stub_answers = 0x022C1000;  // per stub 64 words
constexpr uint32_t max_stubs = 256;
constexpr uint32_t max_answers = 64;
constexpr uint32_t bx_lr = 0xE12FFF1E;
// Instructions charged by one call of a `returns` stub and of a recording stub (while its log has room).
constexpr uint64_t returns_charge = 2;
constexpr uint64_t stub_charge = 43;
}  // namespace rig_mem

// One call that reached a recording stub: r0-r3 and the four words above the caller's stack pointer.
struct StubCall {
    uint32_t routine = 0;
    std::array<uint32_t, 8> args{};
    bool operator==(const StubCall&) const = default;
};

// One call the dispatch point offered the host hook.
struct HookCall {
    uint32_t address = 0;
    std::string name;
    std::vector<uint32_t> words;  // each argument as a native reads it
    bool operator==(const HookCall&) const = default;
};

// Records every offer; serves the addresses given an answer and declines the others.
class RecordingHook final : public Subsystems {
public:
    std::optional<uint32_t> call(Machine& m, uint32_t addr, std::string_view name,
                                 std::span<ext::Arg> args) override;

    std::vector<HookCall> calls;
    std::map<uint32_t, uint32_t> answers;
};

// Instructions charged to a machine since the meter was made, from its tick counter and the remainder.
class ChargeMeter {
public:
    explicit ChargeMeter(const Machine& m) : m_(m), start_(total(m)) {}
    uint64_t charged() const { return total(m_) - start_; }
    static uint64_t total(const Machine& m) { return m.ticks * machine::instructions_per_tick + m.fine; }

private:
    const Machine& m_;
    uint64_t start_;
};

// A guest memory value of `size` bytes (1, 2 or 4).
struct Poke {
    uint32_t addr = 0;
    uint32_t value = 0;
    uint32_t size = 4;
};

class NativeRig {
public:
    NativeRig();

    ImageBuilder& image() { return program_.image(); }
    GameFolder& folder() { return program_.folder(); }

    // A word of the static image (a literal, a constant table entry).
    NativeRig& lit(uint32_t addr, uint32_t value);
    // Zeroed arena space, `align`-aligned.
    uint32_t alloc(uint32_t size, uint32_t align = 4);
    // Arena space of `size` bytes whose address the literal word at `lit_addr` holds.
    uint32_t var(uint32_t lit_addr, uint32_t size = 4);
    // The end of the arena space handed out so far.
    uint32_t arena_top() const { return next_; }
    // Assembled code at a guest address of the image.
    NativeRig& code(uint32_t addr, std::string_view source, Isa isa = Isa::Arm);
    // A routine (ARM, 12 bytes) that returns `value` and records nothing.
    NativeRig& returns(uint32_t routine, uint32_t value);
    // A routine (ARM, 12 bytes) that records its calls and answers the k-th one with answers[k], the last
    // answer once they run out, 0 when there are none.
    NativeRig& stub(uint32_t routine, std::vector<uint32_t> answers = {});
    // New answers for a stub, from its next call on; before or after start.
    NativeRig& answers(uint32_t routine, std::vector<uint32_t> answers);

    // Writes the image and builds the game with a RecordingHook. Only once.
    Game& start();
    bool started() const { return game_ != nullptr; }
    Game& game() { return *game_; }
    Machine& machine() { return game_->machine; }
    Ram& ram() { return game_->machine.ram; }
    RecordingHook& hook() { return *hook_; }

    void poke(uint32_t addr, uint32_t value, uint32_t size = 4);
    void poke(std::span<const Poke> pokes);
    uint32_t peek(uint32_t addr, uint32_t size = 4);

    // ext::call of the address with Word arguments, or with any arguments.
    uint32_t call(uint32_t addr, std::initializer_list<uint32_t> words);
    uint32_t call(uint32_t addr, std::span<ext::Arg> args);
    // Interprets a routine that puts the words into r0-r3 and four stack words (missing ones 0) and reaches
    // `addr` with a `bl`, as game code would; the result is the r0 it got back.
    uint32_t call_from_code(uint32_t addr, std::vector<uint32_t> words);

    // The recorded stub calls in order, and forgetting them (call counts and answers stay).
    std::vector<StubCall> stub_calls();
    void clear_stub_calls();
    // How often a stub has run.
    uint32_t stub_count(uint32_t routine);

private:
    void write_answers(uint32_t index);
    uint32_t stub_index(uint32_t routine) const;

    ProgramMachine program_;
    std::unique_ptr<Game> game_;
    RecordingHook* hook_ = nullptr;
    uint32_t next_ = rig_mem::arena;
    std::vector<uint32_t> stubs_;                 // routine of each stub index
    std::vector<std::vector<uint32_t>> answers_;  // per stub index
};

// One row of a native's table: guest memory before and the arguments, then the result, the instruction
// charge and guest memory after.
struct NativeCase {
    std::string name;
    std::vector<ext::Arg> args;
    std::vector<Poke> before;
    std::vector<Poke> after;
    uint32_t result = 0;
    uint64_t charge = 0;
};

// Writes `before`, calls the address through ext::call, and checks the result, the charge, `after` and that
// no other arena byte changed. Returns the arguments as the call left them (filled buffers).
std::vector<ext::Arg> run_case(NativeRig& rig, uint32_t addr, const NativeCase& c);

// Word arguments.
std::vector<ext::Arg> words(std::initializer_list<uint32_t> w);

}  // namespace vl::test
