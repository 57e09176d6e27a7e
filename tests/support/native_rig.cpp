/*
 * Runs guest routines against a small image in which the routines they call are replaced by stubs.
 * Before start(), literals, code and stubs go into the image; start() builds the game, and from
 * then on calls, pokes and peeks work on its RAM. A stub puts its index in r12 and jumps to one
 * shared recorder, which logs the arguments and takes the answer from a table in guest memory.
 * stub_calls() and stub_count() read that log and table back, and run_case() checks a whole call
 * with its result, charge and memory changes.
 */
#include "support/native_rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "machine/interp.hpp"

namespace vl::test {

using namespace rig_mem;

namespace {

constexpr uint32_t recorder_common = rig_code;          // r12 = stub index
constexpr uint32_t caller = rig_code + 0x200;           // reaches the routine at its `bl`
// Ten instructions of four bytes come before the `bl` in caller_code(); a change there has to
// change this offset too.
constexpr uint32_t caller_site = caller + 40;       // the `bl` patched for each call
// The stride of a log record, used by the recorder and by stub_calls(). The index and eight
// argument words fill the first nine words.
constexpr uint32_t record_words = 10;

// The recorders' shared routine: logs (index, r0-r3, four stack words) unless the log is full, then answers
// from the stub's table entry.
const std::vector<uint8_t>& recorder_code() {
    // The push takes 20 bytes, so the stack arguments start at sp + 20. A table entry holds the
    // address of the answers, their number, the next position and the call count. Positions past
    // the end give the last answer again: with answers 5 and 7, three calls return 5, 7, 7. A full
    // log skips the record, but the call is still counted and answered.
    static const std::vector<uint8_t> bytes = assemble(fmt::format(
        "push {{r4-r7, lr}}\n"
        "ldr r4, ={log:#x}\n"
        "ldr r5, [r4]\n"
        "ldr r6, ={cap}\n"
        "cmp r5, r6\n"
        "bhs 1f\n"
        "add r6, r5, #1\n"
        "str r6, [r4]\n"
        "mov r7, #{rec}\n"
        "mla r6, r5, r7, r4\n"
        "add r6, r6, #4\n"
        "str r12, [r6]\n"
        "str r0, [r6, #4]\nstr r1, [r6, #8]\nstr r2, [r6, #12]\nstr r3, [r6, #16]\n"
        "ldr r7, [sp, #20]\nstr r7, [r6, #20]\n"
        "ldr r7, [sp, #24]\nstr r7, [r6, #24]\n"
        "ldr r7, [sp, #28]\nstr r7, [r6, #28]\n"
        "ldr r7, [sp, #32]\nstr r7, [r6, #32]\n"
        "1:\n"
        "ldr r4, ={table:#x}\n"
        "add r4, r4, r12, lsl #4\n"
        "ldr r5, [r4, #12]\nadd r5, r5, #1\nstr r5, [r4, #12]\n"
        "ldr r5, [r4, #8]\nadd r7, r5, #1\nstr r7, [r4, #8]\n"
        "ldr r6, [r4, #4]\n"
        "mov r0, #0\n"
        "cmp r6, #0\n"
        "beq 2f\n"
        "cmp r5, r6\n"
        "subhs r5, r6, #1\n"
        "ldr r7, [r4]\n"
        "ldr r0, [r7, r5, lsl #2]\n"
        "2:\n"
        "pop {{r4-r7, pc}}\n"
        ".ltorg\n",
        fmt::arg("log", stub_log), fmt::arg("cap", log_capacity), fmt::arg("rec", 4 * record_words),
        fmt::arg("table", stub_table)));
    return bytes;
}

// Copies the four stack words it was given below its own frame, so that the routine it calls finds them
// where a caller's stack arguments lie.
const std::vector<uint8_t>& caller_code() {
    // The push and the 16 bytes reserved put this code's own stack arguments at sp + 24.
    static const std::vector<uint8_t> bytes = assemble(
        "push {r4, lr}\n"
        "sub sp, sp, #16\n"
        "ldr r4, [sp, #24]\nstr r4, [sp]\n"
        "ldr r4, [sp, #28]\nstr r4, [sp, #4]\n"
        "ldr r4, [sp, #32]\nstr r4, [sp, #8]\n"
        "ldr r4, [sp, #36]\nstr r4, [sp, #12]\n"
        "bl .\n"
        "add sp, sp, #16\n"
        "pop {r4, pc}\n");
    return bytes;
}

ImageBuilder filled_image() {
    // A routine that a test does not replace returns at once, with r0 as it was.
    ImageBuilder image(image_base);
    image.fill(image_base, image_end, bx_lr);
    return image;
}

}  // namespace

std::optional<uint32_t> RecordingHook::call(Machine&, uint32_t addr, std::string_view name,
                                            std::span<ext::Arg> args) {
    HookCall c{addr, std::string(name), {}};
    for (const ext::Arg& a : args) c.words.push_back(a.value());
    calls.push_back(std::move(c));
    // The call is recorded whether or not an answer is set for its address.
    const auto it = answers.find(addr);
    if (it == answers.end()) return std::nullopt;
    return it->second;
}

NativeRig::NativeRig() : program_(filled_image()) {
    // The recorder, with its literals, must stay below 0x200 bytes, or the caller placed next
    // would overwrite its end.
    image().bytes(recorder_common, recorder_code());
    image().bytes(caller, caller_code());
}

NativeRig& NativeRig::lit(uint32_t addr, uint32_t value) {
    EXPECT_FALSE(started()) << "native rig: the image is fixed once the game is built";
    image().word(addr, value);
    return *this;
}

uint32_t NativeRig::alloc(uint32_t size, uint32_t align) {
    // An alignment of 0 counts as 1, which avoids a division by zero. The next line rounds up:
    // from 10 with alignment 8, (10 + 7) / 8 * 8 gives 16.
    const uint32_t a = std::max<uint32_t>(align, 1);
    const uint32_t at = (next_ + a - 1) / a * a;
    // Summed in 64 bits, so that a huge size cannot wrap around and seem to fit. On failure next_
    // stays where it was.
    if (uint64_t(at) + size > arena_end) {
        ADD_FAILURE() << "native rig: the arena is full";
        return at;
    }
    next_ = at + size;
    return at;
}

// Reserves arena space and stores its address in the literal through which the routine finds the
// variable. This has to come before start().
uint32_t NativeRig::var(uint32_t lit_addr, uint32_t size) {
    const uint32_t at = alloc(size);
    lit(lit_addr, at);
    return at;
}

NativeRig& NativeRig::code(uint32_t addr, std::string_view source, Isa isa) {
    EXPECT_FALSE(started()) << "native rig: the image is fixed once the game is built";
    image().code(addr, source, isa);
    return *this;
}

NativeRig& NativeRig::returns(uint32_t routine, uint32_t value) {
    // In Arm code pc reads as the instruction's address plus 8, so this loads the third word, the
    // value.
    lit(routine, 0xE59F0000);  // ldr r0, [pc, #0]
    lit(routine + 4, bx_lr);
    lit(routine + 8, value);
    return *this;
}

NativeRig& NativeRig::stub(uint32_t routine, std::vector<uint32_t> answers) {
    if (stubs_.size() >= max_stubs) {
        ADD_FAILURE() << "native rig: too many stubs";
        return *this;
    }
    const uint32_t index = uint32_t(stubs_.size());
    // The index goes in the low bits of the instruction's immediate. The jump after it loads the
    // word at routine + 8 and leaves lr alone, so the recorder returns straight to the routine's
    // caller.
    lit(routine, 0xE3A0C000 | index);  // mov r12, #index
    lit(routine + 4, 0xE51FF004);      // ldr pc, [pc, #-4]
    lit(routine + 8, recorder_common);
    // stubs_ and answers_ grow together, as one index serves both and the guest table. Both
    // entries must exist before answers() looks the routine up.
    stubs_.push_back(routine);
    answers_.emplace_back();
    return this->answers(routine, std::move(answers));
}

uint32_t NativeRig::stub_index(uint32_t routine) const {
    const auto it = std::find(stubs_.begin(), stubs_.end(), routine);
    if (it == stubs_.end()) {
        ADD_FAILURE() << fmt::format("native rig: no stub at {:#x}", routine);
        // An index no stub has; callers compare with max_stubs before they use it.
        return max_stubs;
    }
    return uint32_t(it - stubs_.begin());
}

NativeRig& NativeRig::answers(uint32_t routine, std::vector<uint32_t> answers) {
    const uint32_t index = stub_index(routine);
    if (index >= max_stubs) return *this;
    if (answers.size() > max_answers) {
        ADD_FAILURE() << "native rig: too many answers";
        answers.resize(max_answers);
    }
    answers_[index] = std::move(answers);
    // Before the start there is no RAM to write, and start() writes the lists kept here.
    // Afterwards the new list takes effect at once, from its first answer.
    if (started()) write_answers(index);
    return *this;
}

void NativeRig::write_answers(uint32_t index) {
    Ram& r = ram();
    // Each stub has a fixed slot of max_answers words, so a longer list would run into the next
    // stub's; answers() cuts it before.
    const uint32_t at = stub_answers + 4 * max_answers * index;
    // No answers is one answer of 0, so that every recorded call runs the same instructions.
    std::vector<uint32_t> list = answers_[index];
    if (list.empty()) list.push_back(0);
    for (size_t i = 0; i < list.size(); ++i) r.set_u32(at + 4 * uint32_t(i), list[i]);
    const uint32_t entry = stub_table + 16 * index;
    r.set_u32(entry, at);
    r.set_u32(entry + 4, uint32_t(list.size()));
    // Only the position goes back to 0. The call count at entry + 12 is left, so stub_count() goes
    // on counting across new answers.
    r.set_u32(entry + 8, 0);
}

Game& NativeRig::start() {
    EXPECT_FALSE(started()) << "native rig: started twice";
    auto hook = std::make_unique<RecordingHook>();
    // The plain pointer is taken before the move hands the hook over, so that the rig can still
    // reach its records.
    hook_ = hook.get();
    game_ = program_.start(std::move(hook));
    // Comes after game_ is set, since the tables are written into the game's RAM.
    for (uint32_t i = 0; i < stubs_.size(); ++i) write_answers(i);
    return *game_;
}

void NativeRig::poke(uint32_t addr, uint32_t value, uint32_t size) { ram().write(addr, value, size); }

void NativeRig::poke(std::span<const Poke> pokes) {
    for (const Poke& p : pokes) poke(p.addr, p.value, p.size);
}

uint32_t NativeRig::peek(uint32_t addr, uint32_t size) { return ram().read(addr, size); }

uint32_t NativeRig::call(uint32_t addr, std::initializer_list<uint32_t> w) {
    std::vector<ext::Arg> args = words(w);
    return call(addr, args);
}

uint32_t NativeRig::call(uint32_t addr, std::span<ext::Arg> args) {
    return ext::call(machine(), *game_->subsystems, addr, args);
}

uint32_t NativeRig::call_from_code(uint32_t addr, std::vector<uint32_t> w) {
    // Four register and four stack words, with zeros for those not given; caller_code() copies
    // four stack words whatever the count.
    w.resize(8, 0);
    // A `bl` counts in words from its own address plus 8: a target 0x108 past the site gives 0x40
    // and the instruction 0xEB000040. For a target below the site the subtraction wraps, and the
    // mask keeps the low 24 bits of the negative offset.
    const uint32_t offset = (addr - (caller_site + 8)) >> 2;
    ram().set_u32(caller_site, 0xEB000000 | (offset & 0x00FFFFFF));  // bl addr
    std::vector<ext::Arg> args;
    for (uint32_t v : w) args.push_back(ext::Arg::of(v));
    return interp::interpret(machine(), *game_->subsystems, caller, args);
}

std::vector<StubCall> NativeRig::stub_calls() {
    std::vector<StubCall> out;
    // Bounds the loop by the log's capacity whatever the count word holds.
    const uint32_t n = std::min(peek(stub_log), log_capacity);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = stub_log + 4 + 4 * record_words * i;
        const uint32_t index = peek(at);
        // An index outside the known stubs is reported as routine 0 instead of reading past the
        // list.
        StubCall c{index < stubs_.size() ? stubs_[index] : 0, {}};
        for (uint32_t k = 0; k < 8; ++k) c.args[k] = peek(at + 4 + 4 * k);
        out.push_back(c);
    }
    return out;
}

// Old records stay in memory but are no longer counted, and the next call overwrites the first.
// The call counts and answer positions in the table do not change.
void NativeRig::clear_stub_calls() { poke(stub_log, 0); }

uint32_t NativeRig::stub_count(uint32_t routine) {
    const uint32_t index = stub_index(routine);
    return index < max_stubs ? peek(stub_table + 16 * index + 12) : 0;
}

std::vector<ext::Arg> run_case(NativeRig& rig, uint32_t addr, const NativeCase& c) {
    SCOPED_TRACE(c.name);
    rig.poke(c.before);
    // Taken after the pokes, so that the case's own setup does not show up as a change made by the
    // routine.
    std::vector<uint8_t> arena_before;
    for (uint32_t a = arena; a < rig.arena_top(); ++a) arena_before.push_back(rig.ram().u8(a));

    // A copy, because the call may change the arguments; it is returned so that the test can check
    // them afterwards.
    std::vector<ext::Arg> args = c.args;
    // Created after the setup and right before the call, so that the charge measured is the
    // call's.
    ChargeMeter meter(rig.machine());
    EXPECT_EQ(rig.call(addr, args), c.result);
    EXPECT_EQ(meter.charged(), c.charge);

    auto named = [&](uint32_t a) {
        // Testing a >= p.addr first keeps the subtraction from wrapping, and no end address is
        // formed that could overflow.
        return std::any_of(c.after.begin(), c.after.end(),
                           [&](const Poke& p) { return a >= p.addr && a - p.addr < p.size; });
    };
    for (const Poke& p : c.after) EXPECT_EQ(rig.peek(p.addr, p.size), p.value) << fmt::format("at {:#x}", p.addr);
    // Bytes named in `after` were compared above; any other arena byte must be unchanged, which
    // catches stray writes.
    for (uint32_t i = 0; i < arena_before.size(); ++i) {
        const uint32_t a = arena + i;
        if (!named(a) && rig.ram().u8(a) != arena_before[i])
            ADD_FAILURE() << fmt::format("arena byte {:#x} changed from {:#x} to {:#x}", a, arena_before[i],
                                         rig.ram().u8(a));
    }
    return args;
}

std::vector<ext::Arg> words(std::initializer_list<uint32_t> w) {
    std::vector<ext::Arg> out;
    for (uint32_t v : w) out.push_back(ext::Arg::of(v));
    return out;
}

}  // namespace vl::test
