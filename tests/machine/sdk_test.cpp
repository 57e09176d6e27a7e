/*
 * Runs the console services that are answered natively in place of guest routines, and checks
 * their results, memory writes, callbacks and effects on the machine. Calls normally go from a
 * small guest stub, in ARM and in Thumb, through the dispatch point to the native function; a
 * callback lands in a recorder routine whose record the test then reads from guest memory.
 * Services bundles the game, the cartridge and these helpers, and a new one is made for each
 * instruction set so that counts and device state start afresh. A few tests call helpers such as
 * write_keys or hand_over_sound directly.
 */
#include "machine/sdk.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "machine/ext.hpp"
#include "machine/interp.hpp"
#include "machine/machine.hpp"
#include "support/call_stubs.hpp"
#include "support/cartridge_files.hpp"
#include "support/game_fixture.hpp"

namespace vl {
namespace {

using test::call_record;
using test::CallRecord;
using test::Isa;
namespace stubs = test::stubs;

// Tests loop over both, since a service must answer the same whichever state its caller is in.
constexpr Isa both[] = {Isa::Arm, Isa::Thumb};
// Two scratch areas in main RAM, 0x100 bytes apart; tests that need more room use offsets from
// them.
constexpr uint32_t buf = 0x020C0000;
constexpr uint32_t buf2 = 0x020C0100;
constexpr uint32_t arm_cb = stubs::arm_recorder | 1;  // bit 0 set: the services must clear it
constexpr uint32_t thumb_cb = stubs::thumb_recorder | 1;
// Address of the guest word that holds the base added to the source by CARDi_ReadRom. The image
// stores this address in the routine's literal, and the test puts the base itself here.
constexpr uint32_t card_base_word = 0x020A0800;

test::ImageBuilder service_image() {
    test::ImageBuilder image(0x02000000);
    test::add_call_stubs(image);
    image.word(0x02014CB0, card_base_word);  // the literal of CARDi_ReadRom
    return image;
}

// A machine over the stub image and a small cartridge: region data.bin at 0x1000.
struct Services {
    Services()
        : fx(service_image(), [](test::GameFolder& g) {
              test::CartridgeFiles().region("data.bin", 0x1000, test::cart_pattern(0x1000, 0x100)).write(g);
          }) {}

    // Pads the words with zeros to at least eight, so {9} is passed as 9 and seven zeros. A test
    // of absent arguments therefore has to use dispatch instead.
    uint32_t call(Isa isa, uint32_t routine, std::vector<uint32_t> words) {
        words.resize(std::max<size_t>(words.size(), 8), 0);
        return test::call_through_stub(m(), isa, routine, words);
    }
    // A direct call through the dispatch point with exactly these arguments.
    uint32_t dispatch(uint32_t routine, const std::vector<uint32_t>& words) {
        // Nothing is padded here: the native function sees as many arguments as there are words,
        // which is how calls from native code can leave some out.
        std::vector<ext::Arg> args;
        for (uint32_t w : words) args.push_back(ext::Arg::of(w));
        return ext::call(m(), *fx.game.subsystems, routine, args);
    }
    Machine& m() { return fx.machine(); }
    Ram& ram() { return fx.ram(); }
    CallRecord record() { return call_record(ram()); }
    // Reading front() of an empty log would be undefined, but the message is evaluated only when
    // the expectation fails, and then the log has an entry.
    void expect_clean_run() { EXPECT_TRUE(m().log.empty()) << m().log.front(); }

    test::GameFixture fx;
};

TEST(Sdk, EveryServiceAddressHasItsEntry) {
    using ext::Entry;
    struct Row {
        uint32_t addr;
        const char* name;
        ext::NativeFn fn;
        uint8_t flag;
    };
    // The table pins address, function, name and flag together. Several addresses share one
    // function, such as sdk::nop or sdk::tp_result, so the name is what tells their entries apart.
    const Row rows[] = {
        {0x02013DE8, "CARDi_Request", sdk::card_request, 0},
        {0x0201466C, "CARDi_ReadRomIDCore", sdk::card_id, 0},
        {0x020146C4, "CARDi_ReadRomStatusCore", sdk::card_status, 0},
        {0x0201478C, "CARDi_RefreshRomCore", sdk::nop, 1},
        {0x020147D8, "CARDi_ReadRomWithCPU", sdk::card_read_rom_cpu, 0},
        {0x02014B40, "CARDi_ReadRom", sdk::card_read_rom, 1},
        {0x0201E1A0, "MIi_DmaFill32Async", sdk::dma_fill32_async, 1},
        {0x0201E2A8, "MIi_DmaCopy32Async", sdk::dma_copy32_async, 1},
        {0x02021240, "OSi_WaitVCount0", sdk::nop, 1},
        {0x02021D60, "OS_GetTick", sdk::os_get_tick, 0},
        {0x02022A44, "PXI_Init", sdk::nop, 1},
        {0x02022A50, "PXI_InitFifo", sdk::nop, 1},
        {0x02022B4C, "PXI_SetFifoRecvCallback", sdk::pxi_set_callback, 1},
        {0x02022B98, "PXI_IsCallbackReady", sdk::pxi_callback_ready, 0},
        {0x02022BBC, "PXI_SendWordByFifo", sdk::pxi_send, 0},
        {0x02022D34, "RTC_Init", sdk::nop, 1},
        {0x02022DA0, "RTC_GetDateAsync", sdk::rtc_get_date_async, 0},
        {0x02022E10, "RTC_GetDate", sdk::rtc_get_date, 0},
        {0x02022E48, "RTC_GetTimeAsync", sdk::rtc_get_time_async, 0},
        {0x02022EB8, "RTC_GetTime", sdk::rtc_get_time, 0},
        {0x02022EF0, "RTC_GetDateTimeAsync", sdk::rtc_get_date_time_async, 0},
        {0x02022F6C, "RTC_GetDateTime", sdk::rtc_get_date_time, 0},
        {0x0202514C, "TP_Init", sdk::nop, 1},
        {0x020251C0, "TP_GetUserInfo", sdk::one, 0},
        {0x02025254, "TP_SetCalibrateParam", sdk::nop, 1},
        {0x02025344, "TP_RequestSamplingAsync", sdk::nop, 1},
        {0x020253E0, "TP_GetCalibratedResult", sdk::tp_result, 0},
        {0x0202542C, "TP_WaitCalibratedResult", sdk::tp_result, 0},
        {0x02025448, "TP_CalcCalibrateParam", sdk::nop, 0},
        {0x02025634, "TP_GetCalibratedPoint", sdk::tp_point, 1},
        {0x02025750, "TP_WaitBusy", sdk::nop, 1},
        {0x02025D68, "PMi_WaitBusy", sdk::nop, 1},
        {0x0202614C, "PM_SendUtilityCommandAsync", sdk::pm_command_async, 0},
        {0x02026194, "PM_SendUtilityCommand", sdk::pm_command, 0},
        {0x020261CC, "PMi_SetLEDAsync", sdk::pm_async_ok_1, 0},
        {0x02026230, "PMi_SetLED", sdk::nop, 0},
        {0x02026258, "PM_SetBackLightAsync", sdk::pm_async_ok_2, 0},
        {0x020262E0, "PM_SetBackLight", sdk::nop, 0},
        {0x02026380, "PM_ForceToPowerOff", sdk::pm_power_off, 0},
        {0x020263BC, "PM_SetAmp", sdk::nop, 0},
        {0x020263D4, "PMi_SetAmp", sdk::nop, 0},
        {0x02026404, "PM_SetAmpGain", sdk::nop, 0},
        {0x02026420, "PM_GetBattery", sdk::pm_get_battery, 0},
        {0x02026460, "PM_GetBackLight", sdk::pm_get_backlight, 0},
        {0x02026580, "PM_GoSleepMode", sdk::pm_go_sleep, 1},
        {0x02026A6C, "PM_SetLCDPower", sdk::pm_set_lcd_power, 0},
    };
    const ext::Dispatch dispatch(ext::Registry{});  // the services are the console's own
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Entry e = dispatch.entry(r.addr);
        EXPECT_EQ(e.kind, Entry::Kind::Native);
        EXPECT_EQ(e.native, r.fn);
        EXPECT_EQ(e.name, r.name);
        EXPECT_EQ(e.flag, r.flag);
    }
    // Four bytes past the start of CARDi_Request must not give its function: a service is found by
    // its exact entry address.
    EXPECT_NE(dispatch.entry(0x02013DEC).native, sdk::card_request);
}

// The routines that only answer: every one through both stubs, with no effect on the machine's memory.
TEST(Sdk, RoutinesThatOnlyAnswer) {
    // Each pair is a routine address and its expected answer, which is 0 except for 1 from
    // TP_GetUserInfo and 0x20 from CARDi_ReadRomStatusCore.
    const std::pair<uint32_t, uint32_t> rows[] = {
        {0x0201478C, 0}, {0x02021240, 0}, {0x02022A44, 0}, {0x02022A50, 0}, {0x02022D34, 0}, {0x0202514C, 0},
        {0x020251C0, 1}, {0x02025254, 0}, {0x02025344, 0}, {0x02025448, 0}, {0x02025750, 0}, {0x02025D68, 0},
        {0x02026230, 0}, {0x020262E0, 0}, {0x020263BC, 0}, {0x020263D4, 0}, {0x02026404, 0}, {0x020146C4, 0x20},
    };
    for (Isa isa : both) {
        Services s;
        s.ram().write(buf, 0x12345678, 4);
        for (const auto& [addr, answer] : rows) {
            SCOPED_TRACE(testing::Message() << std::hex << addr << (isa == Isa::Arm ? " arm" : " thumb"));
            // The first four arguments all point at buf and the fifth is a callback, so a routine
            // that wrote through a pointer or called back would change the word or the count
            // checked after the loop.
            EXPECT_EQ(s.call(isa, addr, {buf, buf, buf, buf, arm_cb, 1, 2, 3}), answer);
        }
        EXPECT_EQ(s.ram().read(buf, 4), 0x12345678u);
        EXPECT_EQ(s.record().count, 0u);
        s.expect_clean_run();
    }
}

// The card request block: the work area W points at the command block Q.
struct CardRequest {
    // src and dst change sides with the request: a read (6) takes src as a save offset and dst as
    // a RAM address, while a write (7) or compare (9) takes src from RAM and dst as the save
    // offset.
    uint32_t request, src, dst, n;
};

// Lays out a work area and command block, sends the request and checks the status fields common to
// all requests before handing back the answer. The flags word starts as all ones and the result
// word as 0xAAAAAAAA, so a result that was never written cannot pass.
uint32_t card_request(Services& s, Isa isa, const CardRequest& c) {
    constexpr uint32_t work = 0x020B0000, block = 0x020B0100;
    s.ram().write(work, block, 4);
    s.ram().write(work + 4, 0xFFFFFFFF, 4);
    s.ram().write(block, 0xAAAAAAAA, 4);
    s.ram().write(block + 12, c.src, 4);
    s.ram().write(block + 16, c.dst, 4);
    s.ram().write(block + 20, c.n, 4);
    const uint32_t r = s.call(isa, 0x02013DE8, {work, c.request});
    EXPECT_EQ(s.ram().read(work + 4, 4), 0xFFFFFFDFu);  // bit 5 cleared, bit 1 set
    // The result word in the block is the reverse of the returned answer: 0 for success, 1 for
    // failure.
    EXPECT_EQ(s.ram().read(block, 4), r == 1 ? 0u : 1u);
    return r;
}

TEST(Sdk, CardRequestsOnTheSave) {
    for (Isa isa : both) {
        Services s;
        auto& save = s.m().save;
        save[0x7FFFF] = 0x11;
        save[0] = 0x22;
        // Read across the end of the save wraps to its start.
        EXPECT_EQ(card_request(s, isa, {6, 0x7FFFF, buf, 2}), 1u);
        // The byte at 0x7FFFF, 0x11, comes first and the byte at 0, 0x22, second, which reads as
        // 0x2211 in little-endian order.
        EXPECT_EQ(s.ram().read(buf, 2), 0x2211u);
        EXPECT_FALSE(s.m().save_dirty);
        // Write the same way.
        s.ram().write(buf2, 0x4433, 2);
        EXPECT_EQ(card_request(s, isa, {7, buf2, 0x7FFFF, 2}), 1u);
        EXPECT_EQ(save[0x7FFFF], 0x33);
        EXPECT_EQ(save[0], 0x44);
        EXPECT_TRUE(s.m().save_dirty);
        // Compare: identical, then one differing byte; neither dirties the save.
        s.m().save_dirty = false;
        EXPECT_EQ(card_request(s, isa, {9, buf2, 0x7FFFF, 2}), 1u);
        s.ram().write(buf2 + 1, 0x45, 1);
        // The changed byte is the second one, which is compared with save[0], so this also shows
        // that the comparison wraps around the end.
        EXPECT_EQ(card_request(s, isa, {9, buf2, 0x7FFFF, 2}), 0u);
        EXPECT_FALSE(s.m().save_dirty);
        // Erase a few bytes, then all.
        save[0x10] = save[0x11] = save[0x12] = save[0x13] = 0;
        EXPECT_EQ(card_request(s, isa, {10, 0, 0x10, 3}), 1u);
        // Erasing means filling with 0xFF: three bytes from 0x10 end at 0x12, and 0x13 keeps its
        // 0.
        EXPECT_EQ(save[0x12], 0xFF);
        EXPECT_EQ(save[0x13], 0x00);
        EXPECT_TRUE(s.m().save_dirty);
        s.m().save_dirty = false;
        // Request 12 ignores the length, which is 0 here, and erases the whole save.
        EXPECT_EQ(card_request(s, isa, {12, 0, 0, 0}), 1u);
        EXPECT_EQ(std::count(save.begin(), save.end(), 0xFF), ptrdiff_t(save.size()));
        EXPECT_TRUE(s.m().save_dirty);
        // A write of no bytes still marks the save.
        s.m().save_dirty = false;
        EXPECT_EQ(card_request(s, isa, {8, buf2, 0, 0}), 1u);
        EXPECT_TRUE(s.m().save_dirty);
        // Request 13 writes one zero byte, except at address 0.
        s.ram().write(buf, 0x5555, 2);
        EXPECT_EQ(card_request(s, isa, {13, 0, buf + 1, 0}), 1u);
        // Only the byte at buf + 1 is cleared, so 0x5555 becomes 0x0055. For address 0 the next
        // line expects success alone.
        EXPECT_EQ(s.ram().read(buf, 2), 0x0055u);
        EXPECT_EQ(card_request(s, isa, {13, 0, 0, 0}), 1u);
        // Requests without an action change nothing and succeed.
        s.m().save_dirty = false;
        const auto before = save;
        EXPECT_EQ(card_request(s, isa, {5, buf2, 0, 4}), 1u);
        EXPECT_EQ(card_request(s, isa, {14, buf2, 0, 4}), 1u);
        EXPECT_EQ(save, before);
        EXPECT_FALSE(s.m().save_dirty);
        // Requests are counted by number whatever their outcome: 9 was sent twice, once with a
        // failed comparison, and 5 once.
        EXPECT_EQ(s.m().card_commands[9], 2u);
        EXPECT_EQ(s.m().card_commands[5], 1u);
        s.expect_clean_run();
    }
}

TEST(Sdk, CardRequestsOnAnEmptySave) {
    Services s;
    // With a size of 0 there is nothing to wrap around, so each request needs an answer of its
    // own: a read gives 0xFF bytes, a write is dropped but still marks the save, and a comparison
    // fails.
    s.m().save.clear();
    EXPECT_EQ(card_request(s, Isa::Arm, {6, 0, buf, 4}), 1u);
    EXPECT_EQ(s.ram().read(buf, 4), 0xFFFFFFFFu);
    EXPECT_EQ(card_request(s, Isa::Arm, {7, buf2, 0, 4}), 1u);
    EXPECT_TRUE(s.m().save.empty());
    EXPECT_TRUE(s.m().save_dirty);
    EXPECT_EQ(card_request(s, Isa::Arm, {9, buf2, 0, 1}), 0u);  // a position beyond the save fails
}

TEST(Sdk, CartridgeReads) {
    for (Isa isa : both) {
        Services s;
        // The read below asks for source 0xF00, which with this base of 0x100 gives offset 0x1000,
        // the start of data.bin.
        s.ram().write(card_base_word, 0x100, 4);
        // CARDi_ReadRom: offset = source + base; the callback runs as ARM with its argument.
        EXPECT_EQ(s.call(isa, 0x02014B40, {3, 0xF00, buf, 0x20, arm_cb, 0x77}), 1u);
        for (uint32_t i = 0; i < 0x20; ++i) ASSERT_EQ(s.ram().u8(buf + i), test::cart_pattern(0x1000, 0x20)[i]) << i;
        // In the expected records the fourth number is the count of callbacks so far, and the last
        // is 1 for one entered in ARM state and 2 for Thumb. The number 1 here shows that bit 0 of
        // arm_cb was cleared.
        EXPECT_EQ(s.record(), (CallRecord{0x77, 0, 0, 1, 1}));
        // Without a callback nothing is called.
        EXPECT_EQ(s.call(isa, 0x02014B40, {3, 0x1000, buf2, 4, 0, 0x77}), 1u);
        EXPECT_EQ(s.record().count, 1u);
        // Source 0x1000 plus the base is 0x1100, the first offset after the 0x100 bytes of
        // data.bin.
        EXPECT_EQ(s.ram().read(buf2, 4), 0u);  // a gap of the cartridge reads 0
        // CARDi_ReadRomWithCPU: destination, offset, length; returns the length.
        EXPECT_EQ(s.call(isa, 0x020147D8, {0, buf2, 0x1010, 8}), 8u);
        EXPECT_EQ(s.ram().u8(buf2 + 7), test::cart_pattern(0x1017, 1)[0]);
        ASSERT_EQ(s.m().card_reads.size(), 3u);
        EXPECT_EQ(s.m().card_reads[0].offset, 0x1000u);
        EXPECT_EQ(s.m().card_reads[0].length, 0x20u);
        // This routine does not add the base: the recorded offset is the 0x1010 it was given, so
        // the eighth byte came from 0x1017.
        EXPECT_EQ(s.m().card_reads[2].offset, 0x1010u);
        // CARDi_ReadRomIDCore hands the chip id to the bus.
        s.m().chip_id = 0x3FC2;
        EXPECT_EQ(s.call(isa, 0x0201466C, {}), 0x3FC2u);
        EXPECT_EQ(s.ram().card.chip_id, 0x3FC2u);
        s.expect_clean_run();
    }
}

// A cartridge read over code the interpreter has decoded and kept: the code read in is what runs.
TEST(Sdk, CartridgeReadOverDecodedCode) {
    // Two ARM instructions make eight bytes, the length of the read below; they differ from the
    // code already in RAM only in the number returned.
    const std::vector<uint8_t> fresh = test::assemble("mov r0, #2\nbx lr\n");
    test::GameFixture fx(service_image(),
                         [&](test::GameFolder& g) { test::CartridgeFiles().region("code.bin", 0x1000, fresh).write(g); });
    Machine& m = fx.machine();
    m.ram.put(buf, test::assemble("mov r0, #1\nbx lr\n"));
    // The code is run twice before the read, so that its decoded form is in place and a stale copy
    // would answer 1 again afterwards.
    EXPECT_EQ(interp::interpret(m, *fx.game.subsystems, buf, {}), 1u);
    EXPECT_EQ(interp::interpret(m, *fx.game.subsystems, buf, {}), 1u);
    EXPECT_EQ(test::call_through_stub(m, Isa::Arm, 0x020147D8, {0, buf, 0x1000, 8, 0, 0, 0, 0}), 8u);
    EXPECT_EQ(interp::interpret(m, *fx.game.subsystems, buf, {}), 2u);
    EXPECT_TRUE(m.log.empty()) << m.log.front();
}

TEST(Sdk, DmaCopyAndFill) {
    for (Isa isa : both) {
        Services s;
        s.ram().write(buf, 0x11111111, 4);
        s.ram().write(buf + 4, 0x22222222, 4);
        s.ram().write(buf + 8, 0x33333333, 4);
        // Six bytes copy two whole words.
        EXPECT_EQ(s.call(isa, 0x0201E2A8, {1, buf, buf2, 6, arm_cb, 0x99}), 0u);
        EXPECT_EQ(s.ram().read(buf2 + 4, 4), 0x22222222u);
        // The third source word is not 0, so a copy that went one word too far would show here.
        EXPECT_EQ(s.ram().read(buf2 + 8, 4), 0u);
        EXPECT_EQ(s.record(), (CallRecord{0x99, 0, 0, 1, 1}));
        EXPECT_EQ(s.call(isa, 0x0201E1A0, {1, buf2, 0xCAFEF00D, 9, 0, 0}), 0u);
        // Nine bytes round up to three words, the last at buf2 + 8; the word at buf2 + 12 must
        // stay 0. Fill takes its target as the second argument, where copy takes its source.
        EXPECT_EQ(s.ram().read(buf2 + 8, 4), 0xCAFEF00Du);
        EXPECT_EQ(s.ram().read(buf2 + 12, 4), 0u);
        EXPECT_EQ(s.record().count, 1u);
        s.expect_clean_run();
    }
    // Calls from native code may give fewer arguments.
    Services s;
    // Without a fourth argument the length counts as 0, so nothing is filled and buf stays 0.
    EXPECT_EQ(s.dispatch(0x0201E1A0, {1, buf, 7}), 0u);
    EXPECT_EQ(s.ram().read(buf, 4), 0u);
    EXPECT_EQ(s.dispatch(0x0201E1A0, {1, buf, 7, 4, arm_cb}), 0u);
    EXPECT_EQ(s.ram().read(buf, 4), 7u);
    EXPECT_EQ(s.record(), (CallRecord{0, 0, 0, 1, 1}));  // a missing callback argument is 0
    EXPECT_EQ(s.dispatch(0x0201E2A8, {1, buf, buf2, 4}), 0u);
    EXPECT_EQ(s.ram().read(buf2, 4), 7u);
    EXPECT_EQ(s.record().count, 1u);
}

TEST(Sdk, OsGetTickGivesSixtyFourBits) {
    // A stub that keeps both result registers.
    test::ImageBuilder image = service_image();
    // The usual call hands back one 32-bit word, so this stub stores r0 and r1 in guest memory,
    // where the test can join them into the 64-bit tick.
    image.code(0x02090000,
               "push {lr}\nldr r12, =0x02021D60\nblx r12\nldr r2, =0x020A0020\nstr r0, [r2]\nstr r1, [r2, #4]\n"
               "pop {pc}\n.ltorg\n");
    test::GameFixture fx(image);
    Machine& m = fx.machine();
    NoSubsystems none;
    auto tick = [&] {
        interp::interpret(m, none, 0x02090000, {});
        return uint64_t(m.ram.read(0x020A0020, 4)) | uint64_t(m.ram.read(0x020A0024, 4)) << 32;
    };
    // The high word starts as rubbish, so a result of 0 shows that r1 was set too and not just r0.
    m.ram.write(0x020A0024, 0xDEAD, 4);
    EXPECT_EQ(tick(), 0u);  // timer 0 never started
    m.os_tick_base = 1000;
    m.ticks = 0x100000000ull + 1005;
    // The tick is ticks minus the base: 0x100000000 + 1005 - 1000 gives 0x100000005, with the 1
    // coming back in r1.
    EXPECT_EQ(tick(), 0x100000005ull);
    EXPECT_FALSE(m.r1_override);
    m.os_tick_base = m.ticks + 100;
    // The base is now 100 ahead of the ticks; the answer is held at 0 instead of wrapping to a
    // huge unsigned number.
    EXPECT_EQ(tick(), 0u);
    EXPECT_TRUE(m.log.empty());
}

TEST(Sdk, FifoCallbacksAndMicrophoneMessages) {
    for (Isa isa : both) {
        Services s;
        EXPECT_EQ(s.call(isa, 0x02022B98, {10}), 0u);
        EXPECT_EQ(s.call(isa, 0x02022B98, {15}), 0u);
        EXPECT_EQ(s.call(isa, 0x02022B98, {9}), 1u);
        EXPECT_EQ(s.call(isa, 0x02022B4C, {9, thumb_cb}), 0u);
        // The callback is kept as given, with bit 0 set, because that bit later decides the state
        // it is called in.
        EXPECT_EQ(s.m().fifo_callbacks.at(9), thumb_cb);
        // Words without bit 24 only gather.
        EXPECT_EQ(s.call(isa, 0x02022BBC, {9, 0x02004100}), 0u);
        EXPECT_EQ(s.record().count, 0u);
        EXPECT_EQ(s.m().mic_words.size(), 1u);
        // Bits 25 and 24 together: a message of one word; a command without an action is still answered, in
        // Thumb state as registered.
        EXPECT_EQ(s.call(isa, 0x02022BBC, {9, 0x03005000}), 0u);
        // The answer carries the tag and then the command with bit 15 set: 0x5000 comes back as
        // 0xD000, and 0x4000 further down as 0xC000.
        EXPECT_EQ(s.record(), (CallRecord{9, 0xD000, 0, 1, 2}));
        EXPECT_TRUE(s.m().mic_words.empty());
        // The one-sample command writes its result and wants the microphone.
        s.ram().write(0x027FFF94, 0x1234, 2);
        s.call(isa, 0x02022BBC, {9, 0x03004000});
        // The halfword held 0x1234 before, so 0x0080 shows that all 16 bits are written, with the
        // upper byte 0.
        EXPECT_EQ(s.ram().read(0x027FFF94, 2), 0x80u);  // sample 0, 8-bit unsigned
        EXPECT_TRUE(s.m().mic.wanted);
        EXPECT_EQ(s.record(), (CallRecord{9, 0xC000, 0, 2, 2}));
        // A callback of address 0 is no callback.
        s.call(isa, 0x02022B4C, {9, 0});
        s.call(isa, 0x02022BBC, {9, 0x03004200});
        // The word was sent, but with no callback registered the count stays at 2.
        EXPECT_EQ(s.record().count, 2u);
        // Other tags are counted and ignored; the sound tag hands over even a word of 0.
        s.call(isa, 0x02022BBC, {3, 1});
        s.call(isa, 0x02022BBC, {7, 0});
        // Four words went out under tag 9: one that only gathered and three complete messages.
        // Registering a callback or asking whether one is ready does not count.
        EXPECT_EQ(s.m().fifo_sent[9], 4u);
        EXPECT_EQ(s.m().fifo_sent[3], 1u);
        EXPECT_EQ(s.m().fifo_sent[7], 1u);
        s.expect_clean_run();
    }
}

TEST(Sdk, SoundHandOver) {
    // Has just the members hand_over_sound uses and logs each call, so the test can see the order
    // and what was queued when process ran.
    struct Recording {
        std::vector<std::string> events;
        std::vector<uint32_t> queue;
        void render_to(uint64_t tick) { events.push_back("render " + std::to_string(tick)); }
        void process() {
            std::string e = "process";
            for (uint32_t w : queue) e += fmt::format(" {}", w);
            events.push_back(e);
            queue.clear();
        }
    };
    Recording d;
    // Sound is rendered up to the given tick before the new commands are processed. The word
    // 0x02100000 is queued first and shows as decimal 34603008; the word 0 in the next call is not
    // queued, yet process still runs.
    sdk::hand_over_sound(d, 1234, 0x02100000);
    sdk::hand_over_sound(d, 1300, 0);
    EXPECT_EQ(d.events, (std::vector<std::string>{"render 1234", "process 34603008", "render 1300", "process"}));
}

TEST(Sdk, ClockRoutines) {
    for (Isa isa : both) {
        Services s;
        // The first four numbers are the date and the last three the time; every routine copies
        // one or both groups as 32-bit words.
        s.m().rtc = {26, 12, 17, 4, 13, 5, 9};
        auto words = [&](uint32_t at, uint32_t n) {
            std::vector<uint32_t> v;
            for (uint32_t i = 0; i < n; ++i) v.push_back(s.ram().read(at + 4 * i, 4));
            return v;
        };
        const std::vector<uint32_t> date{26, 12, 17, 4}, time{13, 5, 9};
        EXPECT_EQ(s.call(isa, 0x02022E10, {buf}), 0u);
        EXPECT_EQ(words(buf, 4), date);
        EXPECT_EQ(s.call(isa, 0x02022EB8, {buf2}), 0u);
        EXPECT_EQ(words(buf2, 3), time);
        s.ram().write(buf + 0x40, 0xEE, 4);
        EXPECT_EQ(s.call(isa, 0x02022F6C, {buf + 0x20, buf + 0x40}), 0u);
        EXPECT_EQ(words(buf + 0x20, 4), date);
        // The time is three words long; the fourth read, which stays 0, shows that nothing is
        // written after it.
        EXPECT_EQ(words(buf + 0x40, 4), (std::vector<uint32_t>{13, 5, 9, 0}));
        // Async forms complete at once: (0, argument) to an ARM callback.
        EXPECT_EQ(s.call(isa, 0x02022DA0, {buf + 0x80, arm_cb, 0x51}), 0u);
        EXPECT_EQ(words(buf + 0x80, 4), date);
        EXPECT_EQ(s.record(), (CallRecord{0, 0x51, 0, 1, 1}));
        EXPECT_EQ(s.call(isa, 0x02022E48, {buf + 0xC0, arm_cb, 0x52}), 0u);
        EXPECT_EQ(words(buf + 0xC0, 3), time);
        EXPECT_EQ(s.record(), (CallRecord{0, 0x52, 0, 2, 1}));
        // A date pointer of 0 skips that half: only the time is written, and the callback still
        // runs. The last call leaves out the time and the callback, so the count stays at 3.
        EXPECT_EQ(s.call(isa, 0x02022EF0, {0, buf + 0xE0, arm_cb, 0x53}), 0u);
        EXPECT_EQ(words(buf + 0xE0, 3), time);
        EXPECT_EQ(s.record(), (CallRecord{0, 0x53, 0, 3, 1}));
        EXPECT_EQ(s.call(isa, 0x02022EF0, {buf + 0x100, 0, 0, 0x54}), 0u);
        EXPECT_EQ(words(buf + 0x100, 4), date);
        EXPECT_EQ(s.record().count, 3u);
        s.expect_clean_run();
    }
}

TEST(Sdk, TouchPanel) {
    for (Isa isa : both) {
        Services s;
        // Reads the eight-byte touch result as four halfwords: x, y, whether the pen is down, and
        // a last one that is 0 in each case here.
        auto result = [&] {
            return std::vector<uint32_t>{s.ram().read(buf, 2), s.ram().read(buf + 2, 2), s.ram().read(buf + 4, 2),
                                         s.ram().read(buf + 6, 2)};
        };
        // The last two halfwords start as ones, so the zeros expected next must have been written.
        s.ram().write(buf + 4, 0xFFFFFFFF, 4);
        EXPECT_EQ(s.call(isa, 0x020253E0, {buf}), 0u);
        EXPECT_EQ(result(), (std::vector<uint32_t>{0, 0, 0, 0}));
        s.m().touch_pressed = 1;
        s.m().touch_x = 100;
        s.m().touch_y = 50;
        EXPECT_EQ(s.call(isa, 0x0202542C, {buf}), 0u);
        EXPECT_EQ(result(), (std::vector<uint32_t>{100, 50, 1, 0}));
        // The touch result moves even without a buffer; with the pen up it is the last touched point.
        s.m().touch_x = 7;
        s.call(isa, 0x020253E0, {0});
        s.m().touch_pressed = 0;
        s.m().touch_x = 200;
        s.call(isa, 0x020253E0, {buf});
        // The call with a null buffer stored the point (7, 50) in the machine. The pen was then
        // lifted, so the later x of 200 is ignored and that point is given with the pen marked as
        // up.
        EXPECT_EQ(result(), (std::vector<uint32_t>{7, 50, 0, 0}));
        // TP_GetCalibratedPoint copies the eight bytes, unless a pointer is 0.
        s.ram().write(buf2, 0x44332211, 4);
        s.ram().write(buf2 + 4, 0x88776655, 4);
        s.ram().write(buf2 + 8, 0x99, 4);
        EXPECT_EQ(s.call(isa, 0x02025634, {buf2 + 0x20, buf2}), 0u);
        EXPECT_EQ(s.ram().read(buf2 + 0x24, 4), 0x88776655u);
        // The target comes first and the source second. The 0x99 after the source's eight bytes
        // must not be copied, so this word stays 0.
        EXPECT_EQ(s.ram().read(buf2 + 0x28, 4), 0u);
        EXPECT_EQ(s.call(isa, 0x02025634, {buf2 + 0x40, 0}), 0u);
        EXPECT_EQ(s.ram().read(buf2 + 0x40, 4), 0u);
        s.expect_clean_run();
    }
}

TEST(Sdk, PowerManagement) {
    for (Isa isa : both) {
        Services s;
        s.ram().write(buf, 0xFFFFFFFF, 4);
        EXPECT_EQ(s.call(isa, 0x02026194, {1, 2, buf}), 0u);
        EXPECT_EQ(s.ram().read(buf, 4), 0xFFFF0000u);  // a 16-bit result
        s.ram().write(buf, 0xFFFFFFFF, 4);
        EXPECT_EQ(s.call(isa, 0x0202614C, {1, 2, buf, arm_cb, 0x61}), 0u);
        EXPECT_EQ(s.ram().read(buf, 4), 0xFFFF0000u);
        EXPECT_EQ(s.record(), (CallRecord{0, 0x61, 0, 1, 1}));
        // The callback has a different place in each routine, with its own argument right after
        // it: fourth for PM_SendUtilityCommandAsync, second for PMi_SetLEDAsync and third for
        // PM_SetBackLightAsync.
        EXPECT_EQ(s.call(isa, 0x020261CC, {1, arm_cb, 0x62}), 0u);
        EXPECT_EQ(s.record(), (CallRecord{0, 0x62, 0, 2, 1}));
        EXPECT_EQ(s.call(isa, 0x02026258, {1, 1, arm_cb, 0x63}), 0u);
        EXPECT_EQ(s.record(), (CallRecord{0, 0x63, 0, 3, 1}));
        EXPECT_EQ(s.call(isa, 0x02026258, {1, 1, 0, 0x64}), 0u);
        EXPECT_EQ(s.record().count, 3u);

        s.ram().write(buf, 0xFFFFFFFF, 4);
        EXPECT_EQ(s.call(isa, 0x02026420, {buf}), 0u);
        // The battery answer fills all 32 bits, unlike the utility commands above, which leave the
        // upper half as it was.
        EXPECT_EQ(s.ram().read(buf, 4), 0u);
        EXPECT_EQ(s.call(isa, 0x02026460, {buf, buf2}), 0u);
        EXPECT_EQ(s.ram().read(buf, 4), 1u);
        EXPECT_EQ(s.ram().read(buf2, 4), 1u);

        // Only bit 0 follows the argument: 0 turns 0x820F into 0x820E, and 5, like other values
        // that are not 0, sets the bit again. The remaining bits are kept, and the answer is 1
        // both times.
        s.ram().write(0x04000304, 0x820F, 2);
        EXPECT_EQ(s.call(isa, 0x02026A6C, {0}), 1u);
        EXPECT_EQ(s.ram().read(0x04000304, 2), 0x820Eu);
        EXPECT_EQ(s.call(isa, 0x02026A6C, {5}), 1u);
        EXPECT_EQ(s.ram().read(0x04000304, 2), 0x820Fu);

        EXPECT_EQ(s.call(isa, 0x02026580, {}), 0u);
        EXPECT_TRUE(s.m().asleep);
        EXPECT_EQ(s.call(isa, 0x02026380, {}), 0u);
        // Switching off leaves a note rather than a log entry, so the check for an empty log still
        // holds afterwards.
        EXPECT_EQ(s.m().notes, std::vector<std::string>{"PM_ForceToPowerOff: the game switched the console off"});
        s.expect_clean_run();
    }
    // Fewer than three arguments from native code: nothing is written.
    Services s;
    s.ram().write(buf, 0xFFFFFFFF, 4);
    // The stubs would pass a zero as the result pointer; dispatch passes two arguments, so the
    // function has to check their number before it uses the third.
    s.dispatch(0x02026194, {1, 2});
    s.dispatch(0x0202614C, {1, 2});
    EXPECT_EQ(s.ram().read(buf, 4), 0xFFFFFFFFu);
}

TEST(Sdk, KeyWords) {
    struct Case {
        const char* what;
        uint16_t keys;
        uint32_t keyinput, extra;
    };
    // Pressed keys read as 0. The low ten bits go to the first register, so 0x0280 gives 0x3FF -
    // 0x280 = 0x17F. X and Y clear bits 0 and 1 of the second word, while the closed lid sets its
    // bit 15: all together give 0x7F - 3 + 0x8000 = 0x807C.
    const Case cases[] = {
        {"none", 0, 0x3FF, 0x7F},         {"A", 0x0001, 0x3FE, 0x7F},   {"L and Down", 0x0280, 0x17F, 0x7F},
        {"X", 0x0400, 0x3FF, 0x7E},       {"Y", 0x0800, 0x3FF, 0x7D},   {"lid closed", 0x8000, 0x3FF, 0x807F},
        {"all", 0x8FFF, 0x000, 0x807C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Services s;
        // The word starts as all ones, so the expected values show that it is replaced as a whole
        // and not merged.
        s.ram().write(0x027FFFA8, 0xFFFF, 2);
        s.m().keys = c.keys;
        sdk::write_keys(s.m());
        EXPECT_EQ(s.ram().read(0x04000130, 2), c.keyinput);
        EXPECT_EQ(s.ram().read(0x027FFFA8, 2), c.extra);
    }
}

TEST(Sdk, UserSettings) {
    // The digits 1 to 9 are the customary test input for a CRC; 0x4B37 is the known result for the
    // reflected polynomial 0xA001 with a start value of 0xFFFF.
    EXPECT_EQ(sdk::crc16(std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0x4B37);

    const auto block = sdk::user_info_block();
    EXPECT_EQ(block[0x72], 0xFF);
    EXPECT_EQ(block[0x73], 0xC2);
    // Starts as zeros and receives only the listed runs of bytes, so the comparison also requires
    // 0 everywhere else in the 256 bytes.
    std::array<uint8_t, 256> expected{};
    const std::pair<size_t, std::vector<uint8_t>> parts[] = {
        {0x00, {0x05}},
        {0x03, {0x01, 0x01}},
        {0x58, {0x00, 0x02, 0x00, 0x02, 0x21, 0x21, 0x00, 0x0E, 0x00, 0x08, 0xE1, 0x81, 0x00, 0xF8}},
        {0x70, {0x01, 0x00, 0xFF, 0xC2, 0x00, 0x09, 0xBF, 0x4C, 0x50, 0x01, 0xFE, 0x3F}},
    };
    for (const auto& [at, bytes] : parts) std::copy(bytes.begin(), bytes.end(), expected.begin() + ptrdiff_t(at));
    EXPECT_EQ(block, expected);

    // Power-on places it (the start-up routines are skipped by a fault already in the log).
    test::GameFixture fx(service_image());
    fx.machine().log = {"earlier fault"};
    fx.game.power_on();
    // The block must lie at 0x027FFC80 to 0x027FFD7F; the loop stops at the first differing byte
    // and names its offset.
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(fx.ram().u8(0x027FFC80 + i), block[i]) << i;
}

}  // namespace
}  // namespace vl
