/*
 * Exercises the natives that test, set, push and copy fields of the flags object. They reach it
 * through a pointer in the second word of a shared pair, which FlagsObject builds and one row sets
 * to 0 to take the object away. Table rows are written with the addresses of a probe object and
 * run on a fresh one, so the constructor must allocate the same way each time. The remaining tests
 * look at buffer slots and at state kept between two calls.
 */
#include "natives/flags.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/native_rig.hpp"

namespace vl::test {
namespace {

using ext::Arg;

constexpr uint32_t test_addr = 0x02053680, assign = 0x02053620, get_e0 = 0x020537F0, set_0 = 0x02053E68,
                   get_0 = 0x02053E7C, push_4 = 0x02053E90, set_98 = 0x02053F88, compute_104 = 0x02057918,
                   copy_vec4 = 0x02057984;

// The flags object in the arena; every routine's literal points at one variable pair whose second word
// holds the object's address.
struct FlagsObject {
    NativeRig rig;
    uint32_t pair, f, out;

    FlagsObject() {
        pair = rig.alloc(8);
        for (uint32_t lit : {0x020536BCu, 0x0205367Cu, 0x02053800u, 0x02053E78u, 0x02053E8Cu, 0x02053EACu,
                             0x02053F98u, 0x02057980u, 0x020579B0u})
            rig.lit(lit, pair);
        f = rig.alloc(0x100);
        out = rig.alloc(16);
        rig.start();
        rig.poke(pair + 4, f);
    }
};

TEST(Flags, Table) {
    struct Row {
        uint32_t addr;
        NativeCase c;
    };
    FlagsObject probe;
    const uint32_t pair = probe.pair, f = probe.f, out = probe.out;
    // a and b are the two words of flag bits; r0 and r1 are neighbouring records of four words, 16
    // bytes apart.
    const uint32_t a = f + 20, b = f + 24, r0 = f + 0xB8, r1 = f + 0xC8;
    // Word A has bit 0x8 set and bit 0x10 clear, so testing the first gives 1 and the second 0.
    // Word B has only bits 16 to 23 set, so a mask meant for one word finds nothing in the other.
    const std::vector<Poke> ab = {{a, 0x0000F00F}, {b, 0x00FF0000}};
    auto with = [](std::vector<Poke> x, std::initializer_list<Poke> y) {
        x.insert(x.end(), y);
        return x;
    };
    const std::vector<Poke> records = {{r0, 1}, {r0 + 4, 2}, {r0 + 8, 3}, {r0 + 12, 4},
                                       {r1, 5}, {r1 + 4, 6}, {r1 + 8, 7}, {r1 + 12, 8}};
    // assign sets the mask bits when its third argument is a nonzero number: 0xF00F with 0x30
    // becomes 0xF03F. When that argument is 0, missing or a buffer it clears them: 0xF00F without
    // 0xF000 is 0x000F. compute_104 picks its record by the low byte of the fifth argument, so
    // 0x100 means record 0. push_4 moves the old field 4 into field 8, and what field 8 held is
    // lost.
    const Row rows[] = {
        {test_addr, {"a bit of word A", words({0x8, 0}), ab, {}, 1}},
        {test_addr, {"only argument 0 tests word A alone", words({0x10}), ab, {}, 0}},
        {test_addr, {"a bit of word B", words({0, 0x10000}), ab, {}, 1}},
        {test_addr, {"no bit in either", words({0xF0, 0xFF00}), ab, {}, 0}},
        {test_addr, {"a buffer tests nothing", {Arg::buffer({0xFFFFFFFFu})}, ab, {}, 0}},
        {test_addr, {"no object", words({0xFFFFFFFF, 0xFFFFFFFF}), with(ab, {{pair + 4, 0}}), {}, 0}},
        {assign, {"three arguments set", words({0x30, 0x3, 1}), ab, {{a, 0xF03F}, {b, 0x00FF0003}}}},
        {assign, {"a zero third argument clears", words({0xF000, 0x10000, 0}), ab, {{a, 0x000F}, {b, 0x00FE0000}}}},
        {assign, {"two arguments clear", words({0x3, 0x00FF0000}), ab, {{a, 0xF00C}, {b, 0}}}},
        {assign, {"a buffer as third argument clears", {Arg::of(1), Arg::of(0), Arg::buffer({1u})}, ab,
                  {{a, 0xF00E}, {b, 0x00FF0000}}}},
        {assign, {"extra arguments change nothing", words({0x100, 0x100, 7, 9, 9}), ab,
                  {{a, 0xF10F}, {b, 0x00FF0100}}}},
        {get_e0, {"the flag byte", {}, {{f + 0xE0, 0xAB, 1}, {f + 0xE1, 0xCD, 1}}, {}, 0xAB}},
        {set_0, {"field 0 set", words({0x1234}), {}, {{f, 0x1234}}}},
        {set_0, {"field 0 set without argument", {}, {{f, 9}}, {{f, 0}}}},
        {get_0, {"field 0", {}, {{f, 0xDEAD}}, {}, 0xDEAD}},
        {push_4, {"field 4 pushed", words({2}), {{f + 4, 1}, {f + 8, 7}}, {{f + 4, 2}, {f + 8, 1}}}},
        {set_98, {"field 0x98 set", words({0x98}), {}, {{f + 0x98, 0x98}}}},
        {compute_104, {"record 1", words({9, 10, 11, 12, 1}), records,
                       {{r1, 9}, {r1 + 4, 10}, {r1 + 8, 11}, {r1 + 12, 12}}}},
        {compute_104, {"a fifth argument whose low byte is 0 picks record 0", words({9, 10, 11, 12, 0x100}), records,
                       {{r0, 9}, {r0 + 4, 10}, {r0 + 8, 11}, {r0 + 12, 12}}}},
        {compute_104, {"missing arguments write 0", words({9, 10}), records,
                       {{r0, 9}, {r0 + 4, 10}, {r0 + 8, 0}, {r0 + 12, 0}}}},
        {compute_104, {"buffers write 0", {Arg::buffer({1u}), Arg::of(2), Arg::zero(), Arg::of(4), Arg::of(1)},
                       records, {{r1, 0}, {r1 + 4, 2}, {r1 + 8, 0}, {r1 + 12, 4}}}},
        {copy_vec4, {"record 0 to an address", words({out}), records,
                     {{out, 1}, {out + 4, 2}, {out + 8, 3}, {out + 12, 4}}}},
        {copy_vec4, {"record 1 to an address", words({out, 1}), records,
                     {{out, 5}, {out + 4, 6}, {out + 8, 7}, {out + 12, 8}}}},
        {copy_vec4, {"address 0 writes nothing", words({0, 1}), records, {}}},
    };
    for (const Row& r : rows) {
        FlagsObject fresh;
        run_case(fresh.rig, r.addr, r.c);
    }
}

// Only record 1 is filled, with 5 to 8. Two slots take 5 and 6, and the other two words are
// dropped.
TEST(Flags, CopyIntoABufferFillsTheSlotsItHas) {
    FlagsObject o;
    for (uint32_t i = 0; i < 4; ++i) o.rig.poke(o.f + 0xC8 + 4 * i, 5 + i);
    std::vector<Arg> args = {Arg::buffer({std::nullopt, std::nullopt}), Arg::of(1)};
    EXPECT_EQ(o.rig.call(copy_vec4, args), 0u);
    EXPECT_EQ(args[0].slots, (std::vector<std::optional<uint32_t>>{5u, 6u}));
    // Without a second argument record 0 is copied, which was not filled and reads as zeros. An
    // empty slot differs from a slot holding 0, so the zeros prove four writes, and 77 proves that
    // the fifth slot is left alone.
    std::vector<Arg> one = {Arg::buffer({std::nullopt, std::nullopt, std::nullopt, std::nullopt, 77u})};
    o.rig.call(copy_vec4, one);
    EXPECT_EQ(one[0].slots, (std::vector<std::optional<uint32_t>>{0u, 0u, 0u, 0u, 77u}));
}

TEST(Flags, PushTwiceKeepsTheLastTwo) {
    FlagsObject o;
    o.rig.call(push_4, {1});
    // The second push comes from game code and the first from the host, so the result also shows
    // that both ways in work on the same two fields.
    o.rig.call_from_code(push_4, {2});
    EXPECT_EQ(o.rig.peek(o.f + 4), 2u);
    EXPECT_EQ(o.rig.peek(o.f + 8), 1u);
    EXPECT_TRUE(o.rig.machine().calls_by_name.empty());
}

}  // namespace
}  // namespace vl::test
