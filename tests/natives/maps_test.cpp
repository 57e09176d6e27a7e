/*
 * Runs the map and game-state natives against objects laid out in an arena and checks what they
 * return, which words they change, which game routines they call and, in places, what they charge.
 * One struct builds that arena: it sets literal words and stubs, starts the machine, then pokes
 * pointers and contents. Most natives are entered by routine address, so the literals decide which
 * object each one reaches. The table test computes its addresses from one instance and runs on
 * others, which works because the allocation order is the same. Later tests script the stubs'
 * answers and compare the recorded calls in order.
 */
#include "natives/maps.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/native_rig.hpp"

namespace vl::test {
namespace {

using ext::Arg;

constexpr uint32_t get_char = 0x0207025C, clear_char = 0x0207026C, set_mode = 0x02070280, get_mode = 0x02070290,
                   set_34 = 0x02070390, set_bgm = 0x020703B0, get_bgm = 0x020703C0, get_active = 0x020703D0,
                   global_char = 0x0206FC6C, gs_set = 0x02063514, gs_78 = 0x020639E0, gs_7a = 0x02063A80,
                   gs_98 = 0x02063CC4, gameflow_4 = 0x020920E4, record0_used = 0x0209410C,
                   tick_wait = 0x02077370, id_in_tables = 0x02049A4C, input_reset = 0x020B85E0,
                   selection_set = 0x020B96CC, flags_4_0_1 = 0x020410E0;

// Routines the natives call.
constexpr uint32_t select_text_route = 0x0209F020, state_logic = 0x020DD26C, queue_value = 0x020F92BC,
                   check_work_state = 0x020B4784, set_current_char = 0x02070228, gs_routine = 0x02060000;

// Answer of char_slot for ids 0x80000000 to 0x87FFFFFF, read from a literal word. It differs from
// the fixed slots 0, 1 and 2, so a mix-up shows.
constexpr uint32_t slot_constant = 0x33;

// Every object the map and game-state natives reach, in the arena.
struct Objects {
    NativeRig rig;
    // Arena addresses, not host pointers. gs_var and gf_var hold the addresses of gs and gf;
    // f_pair and sd_pair hold those of f and sd in their second word, at offset 4.
    uint32_t map, q, global, f_pair, f, gs_var, gs, gf_var, gf, sd_pair, sd, ss, t1, t2, selection, u1, u2, gp,
        out1, out2;

    Objects() {
        map = rig.alloc(64);
        // Eight routines' literals share one map object, so a field written through one native is
        // what another reads: mode at +32, character id at +28, music id at +56.
        for (uint32_t lit : {0x02070268u, 0x0207027Cu, 0x0207028Cu, 0x020702B8u, 0x0207039Cu, 0x020703BCu,
                             0x020703CCu, 0x02070504u})
            rig.lit(lit, map);
        q = rig.var(0x02070508, 32);
        global = rig.var(0x0206FC78);
        rig.lit(0x02063264, slot_constant);
        f_pair = rig.var(0x020536BC, 8);
        f = rig.alloc(32);
        gs_var = rig.alloc(4);
        for (uint32_t lit : {0x020639F0u, 0x02063A90u, 0x02063CD4u, 0x02063A7Cu}) rig.lit(lit, gs_var);
        gs = rig.alloc(0x100);
        gf_var = rig.var(0x020920F4);
        gf = rig.alloc(8);
        sd_pair = rig.var(0x0209412C, 8);
        sd = rig.alloc(0x170);
        ss = rig.var(0x02077390, 16);
        // t1 is nine words and t2 ten: the extra word of t2 lets a lookup that runs one entry too
        // far find something.
        t1 = rig.var(0x02049A9C, 36);
        t2 = rig.var(0x02049AA0, 40);
        selection = rig.var(0x020B96D8, 4);
        u1 = rig.var(0x020410FC, 8);
        u2 = rig.var(0x02041100, 8);
        gp = rig.var(0x02063524, 8);
        // Bit 0 marks a Thumb target. The stub sits at the even address, and its calls are
        // recorded under that address too.
        rig.lit(0x02063528, gs_routine | 1);
        out1 = rig.alloc(4);
        out2 = rig.alloc(4);
        for (uint32_t r : {select_text_route, state_logic, queue_value, check_work_state, set_current_char, gs_routine})
            rig.stub(r);
        rig.start();
        rig.poke(f_pair + 4, f);
        rig.poke(gs_var, gs);
        rig.poke(gf_var, gf);
        rig.poke(sd_pair + 4, sd);
        // The value ranges are disjoint: 104 can only be t1's fifth entry and 208 only t2's ninth
        // and last.
        for (uint32_t i = 0; i < 9; ++i) {
            rig.poke(t1 + 4 * i, 100 + i);
            rig.poke(t2 + 4 * i, 200 + i);
        }
        rig.poke(t2 + 36, 300);  // a tenth word, past the table
    }
};

TEST(Maps, Table) {
    struct Row {
        uint32_t addr;
        NativeCase c;
    };
    // Used for its addresses alone. They fit the fresh instance of each row as long as the
    // constructor allocates in a fixed order.
    Objects probe;
    const Objects& o = probe;
    const uint32_t map = o.map, f = o.f;
    // A row gives arguments, words poked before, words expected after, result and charge; a third
    // number in a poke is its width in bytes. The wait counter compares as signed: 98 becomes 99,
    // 99 becomes 2, but 0x7FFFFFFF steps to 0x80000000, which is negative and so does not wrap to
    // 2. With the flags pointer 0, bit 0 at f + 20 is not consulted and the mode stays 7.
    const Row rows[] = {
        {get_char, {"current character", words({5}), {{map + 28, 0x08000010}}, {}, 0x08000010}},
        {clear_char, {"clear the character", {}, {{map + 28, 0x08000010}, {map + 32, 3}}, {{map + 28, 0}}}},
        {set_mode, {"set the mode", words({10}), {}, {{map + 32, 10}}}},
        {get_mode, {"the archive's mode", {}, {{map + 32, 7}}, {}, 7}},
        {get_mode, {"flag word A's bit 0 makes it 1", {}, {{map + 32, 7}, {f + 20, 0x81}}, {}, 1}},
        {get_mode, {"no flags object", {}, {{map + 32, 7}, {f + 20, 1}, {o.f_pair + 4, 0}}, {}, 7}},
        {set_34, {"field 52", words({0x34}), {}, {{map + 52, 0x34}}}},
        {set_bgm, {"music id", words({12}), {}, {{map + 56, 12}}}},
        {get_bgm, {"music id read", {}, {{map + 56, 13}}, {}, 13}},
        {global_char, {"the global character id charges 3", {}, {{o.global, 0x5A000001}}, {}, 0x5A000001, 3}},
        {gs_78, {"game-state byte 0x78", {}, {{o.gs + 0x78, 0x1FE}}, {}, 0xFE}},
        {gs_7a, {"game-state byte 0x7a", {}, {{o.gs + 0x7A, 0x17F}}, {}, 0x7F}},
        {gs_98, {"game-state word 0x98", {}, {{o.gs + 0x98, 0x12345678}}, {}, 0x12345678}},
        {gameflow_4, {"game-flow word 4", {}, {{o.gf + 4, 0x44}}, {}, 0x44}},
        {record0_used, {"record 0 used", {}, {{o.sd + 360, 9, 1}}, {}, 1}},
        {record0_used, {"record 0 free", {}, {{o.sd + 360, 0, 1}, {o.sd + 361, 9, 1}}, {}, 0}},
        {tick_wait, {"wait counter 98", {}, {{o.ss + 12, 98}}, {{o.ss + 12, 99}}}},
        {tick_wait, {"wait counter 99 wraps to 2", {}, {{o.ss + 12, 99}}, {{o.ss + 12, 2}}}},
        {tick_wait, {"a negative counter counts up", {}, {{o.ss + 12, 0xFFFFFFFF}}, {{o.ss + 12, 0}}}},
        {tick_wait, {"the largest counter wraps below 99", {}, {{o.ss + 12, 0x7FFFFFFF}}, {{o.ss + 12, 0x80000000}}}},
        {id_in_tables, {"first table", words({104}), {}, {}, 1}},
        {id_in_tables, {"second table's last entry", words({208}), {}, {}, 1}},
        {id_in_tables, {"a word past the table", words({300}), {}, {}, 0}},
        {id_in_tables, {"no match", words({7}), {}, {}, 0}},
        {selection_set, {"the low byte", words({0x1234}), {{o.selection, 0xAABBCCDD}}, {{o.selection, 0xAABBCC34}}}},
        {flags_4_0_1, {"the two flag fields", {}, {{o.u1 + 4, 7}, {o.u2 + 4, 7}}, {{o.u1 + 4, 0}, {o.u2 + 4, 1}}}},
    };
    for (const Row& r : rows) {
        Objects fresh;
        run_case(fresh.rig, r.addr, r.c);
        EXPECT_TRUE(fresh.rig.stub_calls().empty());
    }
}

// The slot depends on the top five bits, id >> 27: 1 gives slot 2, 11 gives slot 1, 16 gives the
// literal's value, and the other ids tried give 0. The cases sit on both edges of each range, such
// as 0x57FFFFFF and 0x58000000.
TEST(Maps, CharacterSlots) {
    Objects o;
    const Machine& m = o.rig.machine();
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},          {0x07FFFFFF, 0}, {0x08000000, 2}, {0x0FFFFFFF, 2},          {0x10000000, 0},
        {0x57FFFFFF, 0}, {0x58000000, 1}, {0x5FFFFFFF, 1}, {0x60000000, 0},          {0x7FFFFFFF, 0},
        {0x80000000, slot_constant},      {0x87FFFFFF, slot_constant},               {0x88000000, 0},
        {0x90000000, 0}, {0xFFFFFFFF, 0},
    };
    for (const auto& [id, slot] : cases) EXPECT_EQ(natives::char_slot(m, id), slot) << std::hex << id;
}

// Checks the order in which the sources of an id are tried. A non-zero global id wins over k; k 0
// then looks at flag A bit 0, flag A bit 20, flag B bit 8 and last the archive; k 4 asks the work
// state; k 2 finds nothing. An id of 0 comes with mode 0 and slot 0xFFFFFFFF.
TEST(Maps, ActiveCharacter) {
    struct Row {
        const char* name;
        uint32_t global, k, flag_a, flag_b, routine_answer;
        uint32_t archive_id, archive_mode, q_slot;
        uint32_t want_id, want_mode, want_slot;
        std::vector<uint32_t> want_routines;
    };
    // Rows that expect no routine call script the answer 9 or 0, so 9 as a result would betray a
    // wrong call. The archive row expects slot 3, the stored one, although id 0x08000006 would
    // give 2 by its range.
    const Row rows[] = {
        {"a global id ignores k", 0x08000005, 4, 0, 0, 9, 0x5, 7, 3, 0x08000005, 7, 2, {}},
        {"a global id takes the flags' mode", 0x58000000, 0, 1, 0, 9, 0x5, 7, 3, 0x58000000, 1, 1, {}},
        {"k 0 with flag A bit 0 asks the text route", 0, 0, 1, 0x100, 0x80000001, 0x5, 7, 3, 0x80000001, 1,
         slot_constant, {select_text_route}},
        {"k 0 with flag A bit 20", 0, 0, 0x100000, 0x100, 0x08000001, 0x5, 7, 3, 0x08000001, 16, 2, {state_logic}},
        {"k 0 with flag B bit 8", 0, 0, 0, 0x100, 0x5A000000, 0x5, 7, 3, 0x5A000000, 16, 1, {queue_value}},
        {"k 0 with a routine answering 0", 0, 0, 0, 0x100, 0, 0x5, 7, 3, 0, 0, 0xFFFFFFFF, {queue_value}},
        {"k 0 otherwise: the archive", 0, 0, 0, 0, 9, 0x08000006, 7, 3, 0x08000006, 7, 3, {}},
        {"k 0, the archive's id 0", 0, 0, 0, 0, 9, 0, 7, 3, 0, 0, 0xFFFFFFFF, {}},
        {"k 4 asks the work state with 0, then 1", 0, 4, 1, 0x100, 0, 0, 7, 3, 0, 0, 0xFFFFFFFF,
         {check_work_state, check_work_state}},
        {"k 4 found at once", 0, 4, 0, 0, 0x0800000A, 0, 7, 3, 0x0800000A, 8, 2, {check_work_state}},
        {"other k", 0, 2, 1, 0x100, 9, 0x5, 7, 3, 0, 0, 0xFFFFFFFF, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Objects o;
        o.rig.poke(o.global, r.global);
        o.rig.poke(o.f + 20, r.flag_a);
        o.rig.poke(o.f + 24, r.flag_b);
        for (uint32_t routine : {select_text_route, state_logic, queue_value, check_work_state})
            o.rig.answers(routine, {r.routine_answer});
        o.rig.poke(o.map + 28, r.archive_id);
        o.rig.poke(o.map + 32, r.archive_mode);
        o.rig.poke(o.q + 24, r.q_slot);
        // Filled with a value no row expects, so an output left unwritten fails the comparison.
        o.rig.poke(o.out1, 0xEEEE);
        o.rig.poke(o.out2, 0xEEEE);
        EXPECT_EQ(o.rig.call(get_active, {r.k, o.out1, o.out2}), r.want_id);
        EXPECT_EQ(o.rig.peek(o.out1), r.want_mode);
        EXPECT_EQ(o.rig.peek(o.out2), r.want_slot);
        const auto calls = o.rig.stub_calls();
        // Must stop the test on a mismatch, since the loop below indexes want_routines by the
        // number of calls made.
        ASSERT_EQ(calls.size(), r.want_routines.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].routine, r.want_routines[i]);
            if (calls[i].routine == check_work_state) {
                // The work state is asked with 0 first and 1 second, which is the index of the
                // call.
                EXPECT_EQ(calls[i].args[0], i);
            }
        }
    }
}

// An answer of 0 means not found and leads to the second ask. 0x58000001 >> 27 is 11, hence slot
// 1; the mode 8 belongs to the work state as a source.
TEST(Maps, ActiveCharacterWorkStateFoundOnTheSecondAsk) {
    Objects o;
    o.rig.answers(check_work_state, {0, 0x58000001});
    EXPECT_EQ(o.rig.call(get_active, {4, o.out1, o.out2}), 0x58000001u);
    EXPECT_EQ(o.rig.peek(o.out1), 8u);
    EXPECT_EQ(o.rig.peek(o.out2), 1u);
}

TEST(Maps, ActiveCharacterOutputs) {
    Objects o;
    o.rig.poke(o.global, 0x08000001);
    o.rig.poke(o.map + 32, 6);
    // Fewer arguments: nothing written; buffers get the first slot; address 0 gets nothing.
    o.rig.poke(o.out1, 0xEEEE);
    EXPECT_EQ(o.rig.call(get_active, {0}), 0x08000001u);
    // The mode 6 goes into the buffer's empty first slot and the 5 behind it stays. The third
    // argument is address 0, so the slot is dropped.
    std::vector<Arg> args = {Arg::of(0), Arg::buffer({std::nullopt, 5u}), Arg::of(0)};
    EXPECT_EQ(o.rig.call(get_active, args), 0x08000001u);
    EXPECT_EQ(args[1].slots, (std::vector<std::optional<uint32_t>>{6u, 5u}));
    // With two arguments there is no place for the slot, so out2 keeps the 0 it was allocated
    // with.
    std::vector<Arg> two = {Arg::of(0), Arg::of(o.out1)};
    o.rig.call(get_active, two);
    EXPECT_EQ(o.rig.peek(o.out1), 6u);
    EXPECT_EQ(o.rig.peek(o.out2), 0u);
    // Through a trap every register is an argument: r1 and r2 as addresses.
    o.rig.poke(o.out1, 0xEEEE);
    EXPECT_EQ(o.rig.call_from_code(get_active, {0, o.out1, o.out2}), 0x08000001u);
    EXPECT_EQ(o.rig.peek(o.out1), 6u);
    EXPECT_EQ(o.rig.peek(o.out2), 2u);
    EXPECT_TRUE(o.rig.machine().calls_by_name.empty());
}

// The pointer is stored at gp + 4 and passed to the routine as its first argument, with 0 as the
// second; the caller's 9 is not handed on. The result 0x61 is the routine's own, and the charge is
// the stub's alone.
TEST(Maps, SetPointerCallsItsRoutineEvenWith0) {
    for (uint32_t p : {0u, 0x02345678u}) {
        SCOPED_TRACE(p);
        Objects o;
        o.rig.answers(gs_routine, {0x61});
        ChargeMeter meter(o.rig.machine());
        EXPECT_EQ(o.rig.call(gs_set, {p, 9}), 0x61u);
        EXPECT_EQ(meter.charged(), rig_mem::stub_charge);
        EXPECT_EQ(o.rig.peek(o.gp + 4), p);
        const auto calls = o.rig.stub_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].routine, gs_routine);
        EXPECT_EQ(calls[0].args[0], p);
        EXPECT_EQ(calls[0].args[1], 0u);
    }
}

TEST(Maps, InputResetSetsTheModeAndOffersTheCharacter) {
    Objects o;
    EXPECT_EQ(o.rig.call(input_reset, {}), 0u);
    EXPECT_EQ(o.rig.peek(o.map + 32), 10u);  // by MapArc_SetCurrentMode's own native
    // The call is offered to the hook by address, name and arguments before the game's routine
    // gets its turn.
    EXPECT_EQ(o.rig.hook().calls,
              (std::vector<HookCall>{{set_current_char, "MapArc_SetCurrentCharId", {0x80000000}}}));
    const auto calls = o.rig.stub_calls();  // declined by the hook, so the game's routine ran
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 0x80000000u);
    EXPECT_EQ(o.rig.peek(o.gs + 0x7A, 1), 1u);
    EXPECT_EQ(o.rig.peek(o.gs + 0x7B, 1), 0u);
}

}  // namespace
}  // namespace vl::test
