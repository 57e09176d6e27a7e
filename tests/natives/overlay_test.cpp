#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/files.hpp"
#include "machine/ext.hpp"
#include "machine/interp.hpp"
#include "natives/mem_rig.hpp"
#include "natives/overlay.hpp"
#include "support/env_guard.hpp"
#include "support/process.hpp"
#include "support/standard_error.hpp"

namespace vl::test {
namespace {

namespace lit = natives::overlay_lit;
using Records = std::vector<std::array<uint32_t, 3>>;

constexpr uint32_t lists = 0x02340000, list0 = 0x02340010, list1 = 0x02340030;
constexpr uint32_t slots = 0x02340100, load_current = 0x02340200, unload_current = 0x02340300;
constexpr uint32_t counter = 0x02341000;  // initialiser calls; +4 the slot-0 word they saw; +8 poison
constexpr uint32_t ov6_base = 0x02200000, ov7_base = 0x02200040, ov3_base = 0x02210000;
constexpr uint32_t ov6_bss = 0x20;

// An initialiser that counts its calls and notes the slot-0 word at the time, at offset 0 of its overlay;
// one that must never run at offset 0x20; the table at 0x40 (three words, the middle one zero) is
// followed by a word that names the second routine, just past the table's end.
std::vector<uint8_t> overlay_image(uint32_t base) {
    std::vector<uint8_t> image(0x60, 0);
    const auto init = assemble(
        "ldr r0, =0x02341000\n"
        "ldr r1, [r0]\n"
        "add r1, r1, #1\n"
        "str r1, [r0]\n"
        "ldr r2, =0x02340100\n"
        "ldr r2, [r2]\n"
        "str r2, [r0, #4]\n"
        "bx lr\n"
        ".ltorg\n");
    const auto poison = assemble(
        "ldr r0, =0x02341008\n"
        "str r0, [r0]\n"
        "bx lr\n"
        ".ltorg\n");
    std::copy(init.begin(), init.end(), image.begin());
    std::copy(poison.begin(), poison.end(), image.begin() + 0x28);
    const uint32_t words[] = {base, 0, base, base + 0x28};
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t b = 0; b < 4; ++b) image[0x48 + 4 * i + b] = uint8_t(words[i] >> (8 * b));
    return image;
}

class Overlays : public ::testing::Test {
protected:
    void SetUp() override {
        rig.word(lit::slot_lists, lists)
            .word(lit::load_current, load_current)
            .word(lit::load_slots, slots)
            .word(lit::unload_current, unload_current)
            .word(lit::unload_slots, slots)
            .word(lit::is_loaded_slots, slots);
        // Slot 0: 3, 6; slot 1: 7, 6, 9 (6 belongs to slot 0).
        const uint32_t l0[] = {3, 6, 0xFFFFFFFF}, l1[] = {7, 6, 9, 0xFFFFFFFF};
        rig.word(lists, list0).word(lists + 4, list1);
        for (uint32_t i = 0; i < 3; ++i) rig.word(list0 + 4 * i, l0[i]);
        for (uint32_t i = 0; i < 4; ++i) rig.word(list1 + 4 * i, l1[i]);
        rig.word(slots, 0xFFFFFFFF).word(slots + 4, 0xFFFFFFFF);
        rig.folder().overlay(6, ov6_base, overlay_image(ov6_base), ov6_bss, ov6_base + 0x48, ov6_base + 0x54);
        rig.folder().overlay(7, ov7_base, overlay_image(ov7_base), 0, ov7_base + 0x48, ov7_base + 0x48);
        rig.folder().overlay(3, ov3_base, overlay_image(ov3_base), 0x10, ov3_base + 0x48, ov3_base + 0x54);
        rig.start();
    }
    uint32_t load(uint32_t id) { return rig.run(natives::overlay_load, {id}).r0; }
    uint32_t unload(uint32_t id) { return rig.run(natives::overlay_unload, {id}).r0; }
    bool ov6_traps() {
        const bool a = rig.ram().trapped(natives::overlay_6_routines[0]);
        EXPECT_EQ(a, rig.ram().trapped(natives::overlay_6_routines[1]));
        return a;
    }
    MemRig rig;
};

TEST_F(Overlays, LoadCopiesClearsRunsInitialisersAndWritesTheSlotLast) {
    for (uint32_t i = 0; i < ov6_bss; ++i) rig.ram().set_u8(ov6_base + 0x60 + i, 0xAA);
    rig.ram().set_u8(ov6_base + 0x80, 0xAA);
    const auto r = rig.run(natives::overlay_load, {6});
    EXPECT_EQ(r.r0, 0u);
    EXPECT_EQ(rig.bytes(ov6_base, 0x60), overlay_image(ov6_base));
    EXPECT_EQ(rig.bytes(ov6_base + 0x60, ov6_bss), std::vector<uint8_t>(ov6_bss, 0));
    EXPECT_EQ(rig.ram().u8(ov6_base + 0x80), 0xAAu);
    // Two initialisers ran (the zero word is skipped), none past the table, and they saw the slot empty.
    EXPECT_EQ(rig.ram().u32(counter), 2u);
    EXPECT_EQ(rig.ram().u32(counter + 4), 0xFFFFFFFFu);
    EXPECT_EQ(rig.ram().u32(counter + 8), 0u);
    EXPECT_EQ(rig.ram().u32(slots), 6u);
    EXPECT_EQ(rig.m().loaded_overlays, (Records{{6, ov6_base, ov6_base + 0x80}}));
    EXPECT_TRUE(ov6_traps());
    EXPECT_TRUE(rig.m().log.empty());
    // The natives charge nothing of their own: only the initialisers' instructions.
    EXPECT_EQ(r.charged, 2u * 8);
}

TEST_F(Overlays, AnOverlappingLoadRemovesTheOldRecordAndItsTraps) {
    load(6);
    load(7);  // slot 1, inside overlay 6's range
    EXPECT_EQ(rig.m().loaded_overlays, (Records{{7, ov7_base, ov7_base + 0x60}}));
    EXPECT_FALSE(ov6_traps());
    // The game's slots are its own business: both still name their overlays.
    EXPECT_EQ(rig.ram().u32(slots), 6u);
    EXPECT_EQ(rig.ram().u32(slots + 4), 7u);
    // An initialiser table that starts at its end runs nothing.
    EXPECT_EQ(rig.ram().u32(counter), 2u);
}

TEST_F(Overlays, LoadingIntoAnOccupiedSlotUnloadsTheCurrentOne) {
    load(6);
    rig.ram().set_u32(unload_current + 4, 6);  // the game's current overlay
    load(3);
    EXPECT_EQ(rig.m().loaded_overlays, (Records{{3, ov3_base, ov3_base + 0x70}}));
    EXPECT_FALSE(ov6_traps());
    EXPECT_EQ(rig.ram().u32(slots), 3u);
    // An argument of 0xFFFFFFFF loads the current id of the load routine's own variable.
    rig.ram().set_u32(load_current + 4, 7);
    load(0xFFFFFFFF);
    EXPECT_EQ(rig.ram().u32(slots + 4), 7u);
}

TEST_F(Overlays, NoOpsAndSlotOnlyLoads) {
    // An id in neither list changes nothing, not even the list of loaded ranges.
    EXPECT_EQ(load(42), 0u);
    EXPECT_TRUE(rig.m().loaded_overlays.empty());
    EXPECT_EQ(rig.ram().u32(slots), 0xFFFFFFFFu);
    // The terminator never has a slot.
    rig.ram().set_u32(load_current + 4, 0xFFFFFFFF);
    load(0xFFFFFFFF);
    EXPECT_TRUE(rig.m().loaded_overlays.empty());
    // An overlay without an image is only entered into its slot.
    load(9);
    EXPECT_EQ(rig.ram().u32(slots + 4), 9u);
    EXPECT_TRUE(rig.m().loaded_overlays.empty());
}

TEST_F(Overlays, UnloadOfAMismatchedIdChangesNothing) {
    load(6);
    EXPECT_EQ(unload(3), 0u);  // slot 0 holds 6, not 3
    EXPECT_EQ(rig.ram().u32(slots), 6u);
    EXPECT_EQ(rig.m().loaded_overlays.size(), 1u);
    EXPECT_TRUE(ov6_traps());
    EXPECT_EQ(unload(42), 0u);
    EXPECT_EQ(rig.m().loaded_overlays.size(), 1u);

    unload(6);
    EXPECT_EQ(rig.ram().u32(slots), 0xFFFFFFFFu);
    EXPECT_TRUE(rig.m().loaded_overlays.empty());
    EXPECT_FALSE(ov6_traps());
}

TEST_F(Overlays, IsLoadedComparesBothSlots) {
    EXPECT_EQ(rig.run(natives::overlay_is_loaded, {0xFFFFFFFF}).r0, 1u);
    EXPECT_EQ(rig.run(natives::overlay_is_loaded, {6}).r0, 0u);
    load(6);
    load(7);
    EXPECT_EQ(rig.run(natives::overlay_is_loaded, {6}).r0, 1u);
    EXPECT_EQ(rig.run(natives::overlay_is_loaded, {7}).r0, 1u);
    EXPECT_EQ(rig.run(natives::overlay_is_loaded, {0xFFFFFFFF}).r0, 0u);
}

TEST_F(Overlays, Overlay6RoutinesAreServedOnlyWhileLoaded) {
    // Without overlay 6 the address is the game's own (here nothing but the dispatch's fall-back).
    EXPECT_FALSE(ov6_traps());
    load(6);
    EXPECT_TRUE(ov6_traps());
    unload(6);
    EXPECT_FALSE(ov6_traps());
}

TEST_F(Overlays, DebugLineAndDump) {
    TempDir dir;
    EnvGuard debug("VL_DEBUG_OVL", "1");
    EnvGuard dump("VL_DUMP_OVL", dir.path());
    testing::internal::CaptureStderr();
    load(6);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "frame 0: overlay 6 loaded at 0x2200000 (96 bytes, bss 0x20), sinit 0x2200048..0x2200054\n");
    const auto bytes = files::read(std::filesystem::path(dir.path()) / "ov06_ram.bin");
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 0x80u);
    EXPECT_EQ(std::vector<uint8_t>(bytes->begin(), bytes->begin() + 0x60), overlay_image(ov6_base));
}

TEST_F(Overlays, DumpIntoAMissingFolderSaysSoAndLoads) {
    TempDir dir;
    EnvGuard debug("VL_DEBUG_OVL", std::nullopt);
    EnvGuard dump("VL_DUMP_OVL", dir.path() + "/missing");
    testing::internal::CaptureStderr();
    load(6);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("VL_DUMP_OVL"), std::string::npos);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(rig.ram().u32(slots), 6u);
    EXPECT_EQ(rig.m().loaded_overlays.size(), 1u);
}

TEST_F(Overlays, AnErrorStreamThatRefusesTheLinesLosesThemAndTheOverlayLoads) {
    TempDir dir;
    EnvGuard debug("VL_DEBUG_OVL", "1");
    EnvGuard dump("VL_DUMP_OVL", dir.path() + "/missing");
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    {
        test::StandardErrorOn on(full);
        load(6);
    }
    ::close(full);
    EXPECT_EQ(rig.ram().u32(slots), 6u);
    EXPECT_EQ(rig.m().loaded_overlays.size(), 1u);
}

TEST_F(Overlays, DiagnosticsStayOffForTextThatIsNotValid) {
    EnvGuard debug("VL_DEBUG_OVL", std::string("\xff\xfe"));
    testing::internal::CaptureStderr();
    load(6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Two overlays of one slot at the same address, each with its own routine there: whichever is loaded is
// the code that runs, also after the other one's code was decoded and kept by the interpreter.
TEST(OverlayCode, AnOverlayReplacedAtTheSameAddressRunsItsOwnCode) {
    constexpr uint32_t base = 0x02200000;
    MemRig rig;
    rig.word(lit::slot_lists, lists)
        .word(lit::load_current, load_current)
        .word(lit::load_slots, slots)
        .word(lit::unload_current, unload_current)
        .word(lit::unload_slots, slots);
    const uint32_t l0[] = {3, 6, 0xFFFFFFFF}, l1[] = {0xFFFFFFFF};
    rig.word(lists, list0).word(lists + 4, list1);
    for (uint32_t i = 0; i < 3; ++i) rig.word(list0 + 4 * i, l0[i]);
    rig.word(list1, l1[0]);
    rig.word(slots, 0xFFFFFFFF).word(slots + 4, 0xFFFFFFFF);
    for (const uint32_t id : {3u, 6u}) {
        const auto code = assemble(fmt::format("mov r0, #{}\nadd r0, r0, #100\nbx lr\n", id));
        rig.folder().overlay(id, base, code, 0, base + 0x20, base + 0x20);
    }
    rig.start();
    const auto call = [&] { return interp::interpret(rig.m(), rig.hook(), base, {}); };
    for (const uint32_t id : {6u, 3u, 6u}) {
        rig.ram().set_u32(unload_current + 4, rig.ram().u32(slots));  // the game's current overlay
        rig.run(natives::overlay_load, {id});
        EXPECT_EQ(call(), 100 + id);
        EXPECT_EQ(call(), 100 + id);
    }
    EXPECT_TRUE(rig.m().log.empty()) << rig.m().log.front();
}

}  // namespace
}  // namespace vl::test
