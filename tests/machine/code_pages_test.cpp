// Code that changes runs as it now stands: whatever writes guest code that the interpreter has decoded
// and kept (the game's own stores, also into the block that is running; the memory map's stores; DMA; the
// BIOS copies and decompression; a snapshot restore), the next run of it runs the new instructions.

#include "machine/code_pages.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/interp.hpp"
#include "machine/machine.hpp"
#include "machine/ram_bus.hpp"
#include "machine/snapshot.hpp"
#include "support/lz_encode.hpp"
#include "support/program_machine.hpp"

namespace vl::test {
namespace {

// Bit 0 of the address selects Thumb state, so callers set it themselves. The result is the r0 the
// guest routine leaves.
uint32_t run(Machine& m, uint32_t address, uint32_t r0 = 0) {
    NoSubsystems none;
    std::vector<ext::Arg> args{ext::Arg::of(r0)};
    return interp::interpret(m, none, address, args);
}

constexpr uint32_t code = 0x02004000;    // the routine that changes (a page of its own)
constexpr uint32_t copier = 0x02005000;  // game code that copies over it
constexpr uint32_t source = guest::scratch;

// A program of the cases below, in the state it is entered in.
struct ProgramCase {
    const char* name;
    const char* source;
    Isa isa;
};

// The r0 a program placed at `code` answers, run in a machine of its own in the program's state; the
// machine's log must stay empty.
uint32_t run_alone(const char* source, Isa isa) {
    ProgramMachine p;
    p.code(code, source, isa);
    auto g = p.start();
    // The code is placed at the even address; only the entry address carries the Thumb bit.
    const uint32_t r0 = run(g->machine, isa == Isa::Thumb ? code | 1 : code);
    EXPECT_TRUE(g->machine.log.empty()) << g->machine.log.front();
    return r0;
}

// Two ARM instructions, eight bytes. Routines for different small values differ only in the first
// word, so a case that writes just that word still turns one routine into the other.
std::vector<uint8_t> returns(uint32_t value) { return assemble(fmt::format("mov r0, #{}\nbx lr\n", value)); }

TEST(CodeWrites, EveryWritePathMakesDecodedCodeRunAnew) {
    const std::vector<uint8_t> fresh = returns(2);
    // Joins four bytes in little-endian order: 02 00 A0 E3 becomes 0xE3A00002, mov r0, #2. The top
    // byte is widened before the shift because as a promoted int it would reach the sign bit.
    const auto word = [&](uint32_t i) {
        return uint32_t(fresh[i]) | fresh[i + 1] << 8 | fresh[i + 2] << 16 | uint32_t(fresh[i + 3]) << 24;
    };
    struct Case {
        const char* name;
        std::function<void(Machine&)> write;
    };
    const Case cases[] = {
        {"word stores of the memory map",
         [&](Machine& m) {
             m.ram.write(code, word(0), 4);
             m.ram.write(code + 4, word(4), 4);
         }},
        {"byte stores through the main RAM mirror",
         [&](Machine& m) {
             // The address 0x400000 higher names the same RAM byte, so the write has to invalidate
             // the code decoded under 0x02004000.
             for (uint32_t i = 0; i < fresh.size(); ++i) m.ram.set_u8(code + 0x400000 + i, fresh[i]);
         }},
        {"a bulk store", [&](Machine& m) { m.ram.put(code, fresh); }},
        {"a bulk store that starts a page below",
         [&](Machine& m) {
             // The store begins at 0x02003F80 and reaches the routine only after 0x80 filler
             // bytes. Invalidating just the page of the start address would leave the old block in
             // use.
             std::vector<uint8_t> bytes(0x80, 0);
             bytes.insert(bytes.end(), fresh.begin(), fresh.end());
             m.ram.put(code - 0x80, bytes);
         }},
        {"the natives' word store", [&](Machine& m) { m.ram.w32(code, word(0)); }},
        {"the core's bus", [&](Machine& m) { RamBus(m.ram).w32(code, word(0)); }},
        {"a DMA transfer",
         [&](Machine& m) {
             // Source and destination go in first because the control write starts the transfer:
             // enabled, word units, count 2, which covers both instructions.
             m.ram.write(0x040000B0, source, 4);
             m.ram.write(0x040000B4, code, 4);
             m.ram.write(0x040000B8, 0x84000002, 4);
         }},
        {"the BIOS copy", [&](Machine& m) { run(m, copier); }},
        {"the BIOS fast copy", [&](Machine& m) { run(m, copier + 0x100); }},
        {"the BIOS decompression", [&](Machine& m) { run(m, copier + 0x200); }},
        {"the game's own stores", [&](Machine& m) { run(m, copier + 0x300); }},
    };
    // Four copiers, 0x100 bytes apart. Their literals repeat the constants: 0x02301000 is the
    // plain routine at `source`, 0x02301100 its packed form, 0x02004000 is `code`. Change them
    // together.
    ProgramMachine p;
    p.code(copier, "ldr r0, =0x02301000\nldr r1, =0x02004000\nldr r2, =0x04000002\nswi 0x0B0000\nbx lr\n.ltorg\n");
    // The fast copy rounds its count of 2 up to 8 words, so it also writes 24 bytes behind the
    // routine. They are not executed, since bx lr is the second instruction.
    p.code(copier + 0x100, "ldr r0, =0x02301000\nldr r1, =0x02004000\nmov r2, #2\nswi 0x0C0000\nbx lr\n.ltorg\n");
    p.code(copier + 0x200, "ldr r0, =0x02301100\nldr r1, =0x02004000\nswi 0x110000\nbx lr\n.ltorg\n");
    p.code(copier + 0x300,
           "ldr r0, =0x02301000\nldr r1, =0x02004000\nldmia r0, {r2, r3}\nstmia r1, {r2, r3}\nbx lr\n.ltorg\n");
    auto g = p.start();
    Machine& m = g->machine;
    m.ram.put(source, fresh);
    m.ram.put(source + 0x100, encode_lz10(fresh));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the old routine back for each case; otherwise the 2 left by the case before would
        // hide a write that invalidates nothing. The first run then decodes it, so there is a kept
        // block for the write to make stale.
        m.ram.put(code, returns(1));
        EXPECT_EQ(run(m, code), 1u);
        EXPECT_EQ(run(m, code), 1u);  // from the decoded block
        c.write(m);
        EXPECT_EQ(run(m, code), 2u);
    }
    EXPECT_TRUE(m.log.empty()) << m.log.front();
}

TEST(CodeWrites, ItcmCodeWrittenThroughAnyOfItsMirrors) {
    ProgramMachine p;
    auto g = p.start();
    Machine& m = g->machine;
    // ITCM is 32 KB and repeats, so 0x01FF8400, 0x00000400 and 0x01FF0400 all reach offset 0x400.
    // Code is decoded under the first address and changed through the other two.
    constexpr uint32_t itcm_code = 0x01FF8400;
    m.ram.put(itcm_code, returns(1));
    EXPECT_EQ(run(m, itcm_code), 1u);
    EXPECT_EQ(run(m, itcm_code), 1u);
    m.ram.put(0x00000400, returns(2));
    EXPECT_EQ(run(m, itcm_code), 2u);
    // Replaces the first word only; the bx lr of the previous routine stays behind it.
    m.ram.write(0x01FF0400, 0xE3A00003, 4);  // mov r0, #3
    EXPECT_EQ(run(m, itcm_code), 3u);
}

TEST(CodeWrites, ASnapshotRestoreBringsBackTheCodeOfItsTime) {
    ProgramMachine p;
    auto g = p.start();
    Machine& m = g->machine;
    m.ram.put(code, returns(1));
    const RamSnapshot then = m.ram.snapshot();
    m.ram.put(code, returns(2));
    // The newer routine has to be decoded before the restore, or there would be no stale block to
    // drop.
    EXPECT_EQ(run(m, code), 2u);
    EXPECT_EQ(run(m, code), 2u);
    m.ram.restore(then);
    EXPECT_EQ(run(m, code), 1u);
}

// Every store form writes the instruction right behind it, inside the block that is running: the new
// instruction is the one that runs.
TEST(CodeWrites, EveryStoreFormReachesTheBlockThatIsRunning) {
    // A program answers 2 if its patch is seen and 1 if the old instruction runs. Byte and
    // halfword stores change only the low part of the instruction, which holds the immediate. STRD
    // also puts bx lr over the second instruction, so missing that half gives 3. In Thumb,
    // 0x47702002 is movs r0, #2 followed by bx lr, and .balign 4 keeps the word store aligned.
    // Reading pc gives label 0 plus 4, hence the - 4; PUSH leaves it out because it lowers sp by 4
    // before storing.
    const ProgramCase cases[] = {
        {"STR", "ldr r1, =0xE3A00002\nadr r2, 1f\nstr r1, [r2]\n1: mov r0, #1\nbx lr\n.ltorg\n", Isa::Arm},
        {"STRB", "mov r1, #2\nadr r2, 1f\nstrb r1, [r2]\n1: mov r0, #1\nbx lr\n", Isa::Arm},
        {"STRH", "mov r1, #2\nadr r2, 1f\nstrh r1, [r2]\n1: mov r0, #1\nbx lr\n", Isa::Arm},
        {"STRD",
         "ldr r2, =0xE3A00002\nldr r3, =0xE12FFF1E\nadr r4, 1f\nstrd r2, [r4]\n1: mov r0, #1\nmov r0, #3\nbx lr\n"
         ".ltorg\n",
         Isa::Arm},
        {"STM", "ldr r1, =0xE3A00002\nadr r2, 1f\nstmia r2, {r1}\n1: mov r0, #1\nbx lr\n.ltorg\n", Isa::Arm},
        {"SWP", "ldr r1, =0xE3A00002\nadr r2, 1f\nswp r3, r1, [r2]\n1: mov r0, #1\nbx lr\n.ltorg\n", Isa::Arm},
        {"SWPB", "mov r1, #2\nadr r2, 1f\nswpb r3, r1, [r2]\n1: mov r0, #1\nbx lr\n", Isa::Arm},
        {"STR through the mirror",
         "ldr r1, =0xE3A00002\nadr r2, 1f\nadd r2, r2, #0x400000\nstr r1, [r2]\n1: mov r0, #1\nbx lr\n.ltorg\n",
         Isa::Arm},
        {"Thumb STR with a register offset",
         "ldr r1, =0x47702002\n0: mov r2, pc\nadds r2, #(1f - 0b - 4)\nmovs r3, #0\nstr r1, [r2, r3]\n.balign 4\n"
         "1: movs r0, #1\nbx lr\n.ltorg\n",
         Isa::Thumb},
        {"Thumb STR with an immediate offset",
         "ldr r1, =0x47702002\n0: mov r2, pc\nadds r2, #(1f - 0b - 4)\nstr r1, [r2]\n.balign 4\n1: movs r0, #1\nbx lr\n"
         ".ltorg\n",
         Isa::Thumb},
        {"Thumb STRB", "movs r1, #2\n0: mov r2, pc\nadds r2, #(1f - 0b - 4)\nstrb r1, [r2]\n1: movs r0, #1\nbx lr\n",
         Isa::Thumb},
        {"Thumb STRH with a register offset",
         "ldr r1, =0x2002\n0: mov r2, pc\nadds r2, #(1f - 0b - 4)\nmovs r3, #0\nstrh r1, [r2, r3]\n1: movs r0, #1\n"
         "bx lr\n.ltorg\n",
         Isa::Thumb},
        {"Thumb STRH", "ldr r1, =0x2002\n0: mov r2, pc\nadds r2, #(1f - 0b - 4)\nstrh r1, [r2]\n1: movs r0, #1\nbx lr\n"
         ".ltorg\n",
         Isa::Thumb},
        {"Thumb STR relative to SP",
         "ldr r1, =0x47702002\n0: mov r2, pc\nadds r2, #(1f - 0b - 4)\nmov sp, r2\nstr r1, [sp]\n.balign 4\n"
         "1: movs r0, #1\nbx lr\n.ltorg\n",
         Isa::Thumb},
        {"Thumb PUSH",
         "ldr r1, =0x47702002\n0: mov r2, pc\nadds r2, #(1f - 0b)\nmov sp, r2\npush {r1}\n.balign 4\n1: movs r0, #1\n"
         "bx lr\n.ltorg\n",
         Isa::Thumb},
        {"Thumb STMIA",
         "ldr r1, =0x47702002\n0: mov r2, pc\nadds r2, #(1f - 0b - 4)\nstmia r2!, {r1}\n.balign 4\n1: movs r0, #1\n"
         "bx lr\n.ltorg\n",
         Isa::Thumb},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each program gets a new machine, so no block decoded for an earlier case at the same
        // address can take part.
        EXPECT_EQ(run_alone(c.source, c.isa), 2u);
    }
}

TEST(CodeWrites, ALoopThatPatchesItsNextIteration) {
    // Each pass adds the immediate of its first instruction and then raises that immediate by one.
    const ProgramCase cases[] = {
        {"ARM",
         "mov r0, #0\nmov r3, #10\nadr r2, 1f\n"
         "1: add r0, r0, #1\nldr r1, [r2]\nadd r1, r1, #1\nstr r1, [r2]\nsubs r3, r3, #1\nbne 1b\nbx lr\n",
         Isa::Arm},
        {"Thumb",
         "movs r0, #0\nmovs r3, #10\n0: mov r2, pc\nadds r2, #(1f - 0b - 4)\n"
         "1: adds r0, #1\nldrh r1, [r2]\nadds r1, #1\nstrh r1, [r2]\nsubs r3, #1\nbne 1b\nbx lr\n",
         Isa::Thumb},
    };
    // Were the first decoded version kept, ten passes would add 1 each and give 10. The immediate
    // ends at 11, well inside its low eight bits, so the increments never carry into the rest of
    // the instruction.
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_alone(c.source, c.isa), 55u);  // 1 + 2 + ... + 10
    }
}

}  // namespace
}  // namespace vl::test
