#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "game/game.hpp"
#include "sound/audio_queue.hpp"
#include "sound/snd7.hpp"
#include "support/busy_game.hpp"
#include "support/game_folder.hpp"
#include "support/program_machine.hpp"

namespace vl::test {
namespace {

using Calls = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t startup[] = {0x02034A08, 0x02000B60, 0x02031BA0, 0x0203D8B0, 0x0203D8F4};

TEST(Boot, RunsTheStartUpRoutinesInOrder) {
    ProgramMachine p;
    CallRecorder::place(p.image(), startup);
    auto g = p.start();
    EXPECT_TRUE(g->power_on().empty());
    EXPECT_EQ(CallRecorder::calls(g->machine.ram),
              (Calls{{0x02034A08, 0}, {0x02000B60, 0}, {0x02031BA0, 0}, {0x0203D8B0, 0}, {0x0203D8F4, 0}}));
}

TEST(Boot, AFaultInTheFirstRoutineStopsTheOthers) {
    ProgramMachine p;
    CallRecorder::place(p.image(), startup);
    p.code(0x02034A08, "bkpt #0\n");
    auto g = p.start();
    const auto lines = g->power_on();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "unhandled ARM instruction 0xe1200070 at 0x2034a08 [lr 0xfffffff0; chain 0x2034a08]");
    EXPECT_TRUE(CallRecorder::calls(g->machine.ram).empty());
    EXPECT_TRUE(g->machine.log.empty());
}

TEST(Boot, TheCrt0RunsUpToItsStopAddressOnce) {
    ProgramMachine p;
    CallRecorder::place(p.image(), startup);
    p.code(0x02000800, "ldr r12, =0x02301000\nmov r1, #1\nstr r1, [r12]\nldr pc, =0x02034A08\n.ltorg\n");
    p.folder().content_file("fs/header.bin", cartridge_header(0x200, 0, 0x02000800, 0x02000000));
    p.folder().content_file("fs/arm9.bin", p.image().image());
    auto g = p.start();
    Machine& m = g->machine;
    ASSERT_EQ(m.ram.crt0_entry, 0x02000800u);
    EXPECT_TRUE(g->power_on().empty());
    EXPECT_EQ(m.ram.u32(guest::scratch), 1u);
    // The crt0 stopped before the first start-up routine, which then ran once, in its turn.
    EXPECT_EQ(CallRecorder::calls(m.ram).size(), 5u);
    EXPECT_EQ(CallRecorder::calls(m.ram)[0].first, 0x02034A08u);
    EXPECT_FALSE(m.ram.crt0_entry);
    EXPECT_FALSE(m.stop_at);
    EXPECT_FALSE(m.ram.trapped(0x02034A08));
}

// The main-loop routines the frame driver calls.
constexpr uint32_t may_run_a = 0x02043030, may_run_b = 0x02043064, reset_check = 0x02045A68,
                   capture_check = 0x02045A2C;
// Sprite_DrawAll (0x020490E0) is served natively; with no sprites it calls only this game routine.
constexpr uint32_t sprite_between_passes = 0x02049064;
constexpr uint32_t loop_routines[] = {may_run_a, may_run_b, 0x0204065C, 0x02040B58, 0x0204DC5C, reset_check,
                                      0x02070B50, 0x02072A78, capture_check, 0x02045A3C, 0x0204032C, 0x02042D24,
                                      0x020468DC, sprite_between_passes, 0x0204DEEC, 0x02044EE8};

TEST(Frame, CallsTheMainLoopRoutinesInOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> results;
        uint32_t want_return;
        Calls want_calls;
        uint32_t want_flag, want_counter;
        uint64_t want_frames;
    };
    const Case cases[] = {
        {"everything may run; the check at 0x02045a2c asks for its follow-up",
         {{capture_check, 1}},
         0,
         {{may_run_a, 41}, {0x0204065C, 0}, {0x02040B58, 1}, {0x0204DC5C, 0}, {reset_check, 0}, {may_run_a, 0},
          {0x02070B50, 0}, {0x02072A78, 0}, {capture_check, 0}, {0x02045A3C, 0}, {may_run_b, 0}, {0x0204032C, 0}, {0x02042D24, 0},
          {0x020468DC, 0}, {sprite_between_passes, 0}, {may_run_a, 0}, {0x0204DEEC, 0}, {0x02044EE8, 0}},
         0, 42, 1},
        {"a reset request ends the frame at once",
         {{reset_check, 1}},
         1,
         {{may_run_a, 41}, {0x0204065C, 0}, {0x02040B58, 1}, {0x0204DC5C, 0}, {reset_check, 0}},
         7, 41, 0},
        {"nothing may run; result 3 raises the flag",
         {{may_run_a, 1}, {may_run_b, 9}, {reset_check, 3}, {capture_check, 1}},
         0,
         {{may_run_a, 41}, {may_run_b, 0}, {0x02040B58, 0}, {0x0204DC5C, 0}, {reset_check, 0}, {may_run_a, 0},
          {may_run_b, 0}, {may_run_b, 0}, {0x0204032C, 9}, {0x02042D24, 0}, {0x020468DC, 0}, {sprite_between_passes, 0},
          {may_run_a, 0}, {may_run_b, 0}, {0x02044EE8, 0}},
         1, 42, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramMachine p;
        CallRecorder::place(p.image(), loop_routines);
        auto g = p.start();
        Machine& m = g->machine;
        for (auto [a, v] : c.results) CallRecorder::set_result(m.ram, a, v);
        m.ram.set_u32(guest::frame_flag, 7);
        m.ram.set_u32(guest::frame_counter, 41);
        EXPECT_EQ(g->frame(), c.want_return);
        EXPECT_EQ(CallRecorder::calls(m.ram), c.want_calls);
        EXPECT_EQ(m.ram.u32(guest::frame_flag), c.want_flag);
        EXPECT_EQ(m.ram.u32(guest::frame_counter), c.want_counter);
        EXPECT_EQ(m.frames, c.want_frames);
        EXPECT_TRUE(m.log.empty());
    }
}

TEST(Frame, NotesTheDisplayCaptureRequest) {
    for (const uint32_t control : {0x00000000u, 0x7FFFFFFFu, 0x80120003u}) {
        SCOPED_TRACE(control);
        ProgramMachine p;
        CallRecorder::place(p.image(), loop_routines);
        auto g = p.start();
        Machine& m = g->machine;
        m.ram.write(0x04000064, control, 4);
        g->frame();
        EXPECT_EQ(m.capture, control >> 31);
        EXPECT_EQ(m.capture_control, control >> 31 ? control : 0u);
    }
}

// Each frame brings the sound driver up to the machine's tick before the game's main loop runs.
TEST(Frame, AdvancesTheSoundDriverFirst) {
    ProgramMachine p;
    CallRecorder::place(p.image(), loop_routines);
    auto g = p.start();
    Machine& m = g->machine;
    render_to(m, m.ticks);
    const uint64_t start = m.ticks + 1000;
    m.ticks = start;
    g->frame();
    EXPECT_GT(m.ticks, start);
    EXPECT_EQ(m.snd7.last_rendered_tick, std::optional<uint64_t>(start));
}

// A capturing frame writes the picture into the destination bank and hands the request bit back.
TEST(Frame, RunsTheDisplayCapture) {
    ProgramMachine p;
    CallRecorder::place(p.image(), loop_routines);
    auto g = p.start();
    Machine& m = g->machine;
    // Source B is VRAM bank D (display control bits 18-19); capture 128 x 128 of it into bank C.
    m.ram.write(0x04000000, 0x10000 | 3u << 18, 4);
    m.ram.vram.banks[3][2] = 0x23;
    m.ram.vram.banks[3][3] = 0x81;
    const uint32_t control = 0x80000000u | 1u << 29 | 2u << 16;
    m.ram.write(0x04000064, control, 4);
    g->frame();
    EXPECT_EQ(m.capture, 1u);
    EXPECT_EQ(m.capture_control, control);
    EXPECT_EQ(m.ram.vram.banks[2][2], 0x23);
    EXPECT_EQ(m.ram.vram.banks[2][3], 0x81);
    EXPECT_EQ(m.ram.u32(0x04000064) >> 31, 0u);
}

// The frame benchmark's game: its ARM and Thumb code, VBlank handler, DMA and divider run without a fault and
// take one frame of ticks; both OAMs show its sprites; the geometry engine gets its cubes and the sound driver
// plays, and with those parts switched off the same code reaches neither. Its geometry list alone gives the
// frame's polygons, as the benchmark's geometry case assumes.
TEST(Frame, TheBusyGameKeepsEveryPartBusy) {
    std::vector<uint32_t> lists[2];
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        BusyGame busy(BusyGame::Parts{.geometry = on, .sound = on});
        auto g = busy.start();
        Machine& m = g->machine;
        auto audio = std::make_shared<AudioQueue>();
        m.snd7.set_output(audio, 32768);
        for (int i = 0; i < 3; ++i) {
            const uint64_t before = m.ticks;
            g->frame();
            EXPECT_EQ(m.ticks - before, machine::frame_ticks);
        }
        ASSERT_TRUE(m.log.empty()) << m.log.front();
        EXPECT_EQ(m.ram.u32(BusyGame::frame_count), 3u);
        EXPECT_EQ(m.ram.u32(BusyGame::vblank_count), 3u);
        for (const uint32_t oam : {0x07000000u, 0x07000400u}) {
            for (uint32_t i = 0; i < 128; ++i) {
                const uint32_t attr0 = m.ram.read(oam + 8 * i, 2), attr1 = m.ram.read(oam + 8 * i + 2, 2);
                if (i < BusyGame::sprites_per_engine) {
                    EXPECT_EQ(attr0 & 0x300, 0u) << i;  // shown, not affine
                    EXPECT_EQ(attr1 >> 14, 2u) << i;    // 32 x 32
                } else {
                    EXPECT_EQ(attr0 & 0x300, 0x200u) << i;  // hidden
                }
            }
        }

        const std::vector<uint32_t> list = BusyGame::geometry_list(m.ram);
        Gx replay;
        for (uint32_t w : list) replay.fifo(w);
        EXPECT_EQ(replay.frame.polys.size(), size_t(BusyGame::cube_count * BusyGame::quads_per_cube));
        EXPECT_EQ(m.ram.gx.swap_count, on ? 3u : 0u);
        if (on) {
            EXPECT_EQ(m.ram.gx.frame.polys, replay.frame.polys);
        }
        lists[on ? 0 : 1] = list;

        std::lock_guard lock(audio->lock);
        float peak = 0;
        for (float v : audio->samples) peak = std::max(peak, std::fabs(v));
        EXPECT_GE(audio->samples.size(), 2u * 2 * 547);  // two frames of stereo at 32768 Hz, at least
        if (on) EXPECT_GT(peak, 0.1f);
        else EXPECT_EQ(peak, 0.0f);
    }
    EXPECT_EQ(lists[0], lists[1]);
}

}  // namespace
}  // namespace vl::test
