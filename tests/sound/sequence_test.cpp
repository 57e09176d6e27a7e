#include <gtest/gtest.h>

#include <cmath>

#include "sound/driver.hpp"
#include "sound/sequence.hpp"
#include "support/sound_data.hpp"

namespace vl {
namespace {

using test::region;

constexpr uint32_t kBank = 0x02100000;

// A driver with a bank of one square-wave instrument, running byte code on player 0.
struct SeqFixture : ::testing::Test {
    std::shared_ptr<test::FakeSource> src = std::make_shared<test::FakeSource>();
    snd::Driver d{src, 32768};

    void SetUp() override { src->banks[kBank] = {test::bank_of({region(2, 4)}), {}}; }
    void start(const test::Seq& code, uint64_t offset = 0) {
        auto data = std::make_shared<const std::vector<uint8_t>>(code.code);
        ASSERT_TRUE(d.start_player(0, data, offset, kBank, false));
        d.players[0]->tempo = 240;  // one tick per frame
        d.players[0]->tempo_counter = 240;
    }
    snd::Seq& seq() { return *d.players[0]; }
    snd::Track& track(uint32_t k = 0) { return *seq().tracks[k]; }
    void frames(int n) {
        for (int i = 0; i < n; ++i) d.driver_frame();
    }
};

TEST_F(SeqFixture, TempoCounterPacesTheTicks) {
    start(test::Seq().wait(1000));
    seq().tempo = 120;
    std::vector<uint64_t> ticks;
    for (int i = 0; i < 5; ++i) {
        d.driver_frame();
        ticks.push_back(seq().tick_count);
    }
    EXPECT_EQ(ticks, (std::vector<uint64_t>{1, 1, 2, 2, 3}));

    seq().tempo_ratio = 512;  // doubles the pace: from a counter of 120, 3 ticks in the next 4 frames
    const uint64_t before = seq().tick_count;
    frames(4);
    EXPECT_EQ(seq().tick_count - before, 3u);
    frames(4);
    EXPECT_EQ(seq().tick_count - before, 7u);

    seq().paused = true;
    frames(3);
    EXPECT_EQ(seq().tick_count - before, 7u);
}

TEST_F(SeqFixture, TrackMaskAndOpeningTracks) {
    // 0xFE with tracks 0..2, then track 0 opens track 1 at offset 24.
    test::Seq s;
    s.raw({0xFE, 0x07, 0x00});
    s.raw({0x93, 0x01}).offset24(24);
    s.raw({0x93, 0x00}).offset24(24);  // itself: nothing
    s.raw({0x93, 0x10}).offset24(24);  // beyond 15: nothing
    s.wait(100);
    s.code.resize(24, 0xFF);
    s.raw({0xC1, 0x21}).wait(100);  // track 1's code
    start(s);
    ASSERT_TRUE(seq().tracks[1]);
    ASSERT_TRUE(seq().tracks[2]);
    EXPECT_FALSE(seq().tracks[3]);
    EXPECT_FALSE(track(1).playing);
    EXPECT_EQ(track(0).position, 3u);
    d.driver_frame();
    EXPECT_TRUE(track(1).playing);
    EXPECT_EQ(track(1).volume, 0x21);  // ran in the same tick, after track 0
    EXPECT_FALSE(track(2).playing);
    EXPECT_EQ(track(0).wait, 100);
    EXPECT_EQ(track(0).volume, 127);
}

TEST_F(SeqFixture, OpeningAnAbsentTrackConsumesItsArguments) {
    start(test::Seq().raw({0x93, 0x05}).offset24(0).raw({0xC1, 0x44}).wait(9));
    d.driver_frame();
    EXPECT_FALSE(seq().tracks[5]);
    EXPECT_EQ(track().volume, 0x44);
}

TEST_F(SeqFixture, LoopsCallsAndJumps) {
    // Note wait off so every note of the tick shows as a channel.
    test::Seq s;
    s.raw({0xC7, 0x00, 0xD4, 0x02}).note(60, 100, 50).raw({0xFC}).wait(100);
    start(s);
    d.driver_frame();
    EXPECT_EQ(track().channels.size(), 2u);  // played twice
    EXPECT_EQ(track().stack_depth, 0u);

    // Call into a subroutine and return.
    test::Seq c;
    c.raw({0x95}).offset24(7).wait(50);  // 0..5
    c.code.resize(7, 0xFF);
    c.raw({0xC1, 0x55, 0xFD});
    start(c);
    d.driver_frame();
    EXPECT_EQ(track().volume, 0x55);
    EXPECT_EQ(track().wait, 50);
    EXPECT_EQ(track().stack_depth, 0u);
}

TEST_F(SeqFixture, EndlessLoopsAreCutEachTick) {
    // A loop of count 0 repeats without end; a jump to itself never waits.
    start(test::Seq().raw({0xD4, 0x00, 0xB1, 0x00}).u16(1).raw({0xFC}));
    d.driver_frame();
    EXPECT_TRUE(track().playing);
    const int16_t after_one = seq().local_vars[0];
    EXPECT_GT(after_one, 100);
    d.driver_frame();
    EXPECT_NE(seq().local_vars[0], after_one);

    start(test::Seq().raw({0x94}).offset24(0));
    d.driver_frame();
    EXPECT_TRUE(track().playing);
}

// However fast the tempo, one track runs a bounded number of commands per sequencer frame.
TEST_F(SeqFixture, EndlessLoopsAreBoundedPerFrameAtAnyTempo) {
    start(test::Seq().raw({0xD4, 0x00, 0xB1, 0x00}).u16(1).raw({0xFC}));
    seq().tempo = 0xFFFF;
    seq().tempo_counter = 0xFFFF;  // 273 ticks in this frame
    d.driver_frame();
    EXPECT_EQ(seq().tick_count, 273u);
    // The loop start, then an add and a loop end per round.
    constexpr int budget = int(snd::kMaxCommandsPerTrackFrame);
    EXPECT_EQ(seq().local_vars[0], -1 + budget / 2);
    seq().tempo_counter = 0xFFFF;
    d.driver_frame();  // the next frame has a budget of its own
    EXPECT_EQ(seq().local_vars[0], -1 + budget);
}

// A channel whose one-shot wave runs out, or whose release ends, is idle again: no owner, priority 0, out of
// its track's list, so a track waiting for its channels goes on and a tied note starts a new channel.
TEST(SeqChannelLifecycle, FinishedChannelsBecomeIdle) {
    auto src = std::make_shared<test::FakeSource>();
    snd::WaveArcLinks links{};
    links[0] = 0x02200000;
    // 0: a one-shot wave of 64 samples; 1: a square wave whose release ends within two frames.
    src->banks[kBank] = {test::bank_of({region(1), region(2, 4, 60, 127, 127, 127, 127)}), links};
    src->waves[{0x02200000, 0}] = test::flat_wave(64, 1000, 32768, false);
    snd::Driver d(src, 32768);
    auto start = [&](const test::Seq& code) {
        ASSERT_TRUE(d.start_player(0, std::make_shared<const std::vector<uint8_t>>(code.code), 0, kBank, false));
        d.players[0]->tempo = 240;
        d.time_to_next_frame = 0;  // the next render starts with a sequencer frame
    };
    auto track = [&]() -> snd::Track& { return *d.players[0]->tracks[0]; };
    std::vector<float> buf(2 * 400);  // a little over two sequencer frames

    // Length 0 with note wait: the track waits until the wave has run out.
    start(test::Seq().note(60, 100, 0).raw({0xC1, 0x21}).wait(100));
    d.render(buf.data(), buf.size());
    EXPECT_EQ(track().volume, 0x21);
    EXPECT_TRUE(track().channels.empty());
    EXPECT_FALSE(d.channels[4].active);
    EXPECT_FALSE(d.channels[4].owner);
    EXPECT_EQ(d.channels[4].priority, 0);

    // The same with a release that ends: a square note of one tick, then a muted note of length 0 that
    // makes the track wait for it.
    start(test::Seq().raw({0x81, 0x01, 0xC7, 0x00}).note(60, 100, 1).raw({0xC7, 0x01, 0xD7, 0x01})
              .note(61, 100, 0).raw({0xD7, 0x00, 0xC1, 0x22}).wait(100));
    d.driver_frame();
    ASSERT_EQ(track().channels, std::vector<uint8_t>{8});
    EXPECT_TRUE(track().wait_for_channels);
    for (int i = 0; i < 8; ++i) d.driver_frame();
    EXPECT_EQ(track().volume, 0x22);
    EXPECT_TRUE(track().channels.empty());
    EXPECT_FALSE(d.channels[8].active);
    EXPECT_FALSE(d.channels[8].owner);
    EXPECT_EQ(d.channels[8].priority, 0);

    // In tie mode a note after the wave ran out starts a channel that sounds.
    // The second note, an octave down, plays its 64 samples over 128 output samples.
    start(test::Seq().raw({0xC8, 0x01, 0xC7, 0x00}).note(60, 100, 0).wait(2).note(48, 90, 0).wait(100));
    d.render(buf.data(), buf.size());
    ASSERT_EQ(track().channels.size(), 1u);
    const snd::Chan& c = d.channels[track().channels.front()];
    EXPECT_TRUE(c.active);
    EXPECT_EQ(c.key, 48);
}

TEST_F(SeqFixture, RunningOffTheEndEndsTheTrackAndThePlayer) {
    start(test::Seq().raw({0xC7, 0x00}).note(60, 100, 0));
    d.driver_frame();
    ASSERT_TRUE(d.players[0]);
    EXPECT_FALSE(track().playing);
    d.driver_frame();
    EXPECT_FALSE(d.players[0]);  // the first tick with no track playing finishes the player
    // A variable-length number that runs off the end stops after four bytes.
    start(test::Seq().raw({0x80, 0xFF}));
    d.driver_frame();
    EXPECT_EQ(track().wait, 0x0FFFFFFF);
}

// The generator and both random formulas, pinned: from the driver's first seed, each random command takes
// the next seed's top 16 bits, and the frame steps the seed once more at its end.
TEST_F(SeqFixture, RandomNumbersFollowTheGenerator) {
    ASSERT_EQ(d.random_seed, 0x12345678u);
    // Player 0: a random variable in [0, 1000] (seed 0x75432777), then a random wait in [-30000, 30000]
    // (seed 0xCD305E6A) whose product passes 2^31 and wraps in 32 bits.
    start(test::Seq().raw({0xB6, 0x00}).u16(1000).raw({0xA0, 0x80}).u16(uint16_t(-30000)).u16(30000));
    // Player 1: a random variable of -1000 (seed 0x25DBFAC1), and a random argument in [-5, 300]
    // (seed 0x4B5C952C).
    test::Seq other;
    other.raw({0xB6, 0x01}).u16(uint16_t(-1000)).raw({0xA0, 0xB0, 0x02}).u16(uint16_t(-5)).u16(300).wait(100);
    ASSERT_TRUE(d.start_player(1, std::make_shared<const std::vector<uint8_t>>(other.code), 0, kBank, false));
    d.players[1]->tempo = 240;
    d.driver_frame();
    EXPECT_EQ(seq().local_vars[0], 458);
    EXPECT_EQ(track().wait, -47445);
    EXPECT_EQ(d.players[1]->local_vars[1], -148);
    EXPECT_EQ(d.players[1]->local_vars[2], 85);
    EXPECT_EQ(d.random_seed, 0x84DE0E9Bu);
}

TEST_F(SeqFixture, ConditionalAndArgumentPrefixes) {
    test::Seq s;
    s.raw({0xB8, 0x00}).u16(5);    // local 0 (-1) == 5: false
    s.raw({0xA2, 0x81, 0x05});     // skipped, consumes its argument
    s.raw({0xC1, 0x33});           // runs
    s.raw({0xB0, 0x03}).u16(200);  // local 3 = 200
    s.raw({0xA1, 0xE1, 0x03});     // tempo from local 3
    s.raw({0xB0, 0x11}).u16(7);    // global 1 = 7
    s.raw({0xA1, 0xC6, 0x11});     // priority from global 1
    s.raw({0xB9, 0x03}).u16(200);  // 200 >= 200: true
    s.raw({0xA2, 0xC5, 0x09});     // runs
    s.raw({0xA0, 0x80}).u16(5).u16(9);  // random wait in [5, 9]
    start(s);
    d.driver_frame();
    EXPECT_EQ(track().program, 0);
    EXPECT_EQ(track().volume, 0x33);
    EXPECT_EQ(seq().tempo, 200);
    EXPECT_EQ(d.global_vars[1], 7);
    EXPECT_EQ(track().priority, 7);
    EXPECT_EQ(track().bend_range, 9);
    EXPECT_GE(track().wait, 5);
    EXPECT_LE(track().wait, 9);

    // Equal bounds give that value; a random note length sets the wait it waits.
    start(test::Seq().raw({0xA0, 0x3C, 0x64}).u16(12).u16(12));
    d.driver_frame();
    EXPECT_EQ(track().wait, 12);
    EXPECT_EQ(d.channels[8].note_counter, 12);
}

TEST_F(SeqFixture, VariableOperations) {
    struct Case {
        uint8_t op;
        int16_t x;
        int16_t v;
        int16_t want;
    };
    const Case cases[] = {
        {0xB0, 5, -3, -3},         {0xB1, 32767, 1, -32768},   {0xB2, -32768, 1, 32767},
        {0xB3, 300, 300, 24464},   {0xB4, 7, 0, 7},            {0xB4, -32768, -1, -32768},
        {0xB4, -7, 2, -3},         {0xB5, 3, 4, 48},           {0xB5, -64, -3, -8},
        {0xB5, 1, 40, 0},          {0xB5, -5, -40, -1},        {0xB7, 9, 1, 9},
    };
    for (const auto& c : cases) {
        start(test::Seq().raw({0xB0, 0x02}).u16(uint16_t(c.x)).raw({c.op, 0x02}).u16(uint16_t(c.v)).wait(9));
        d.driver_frame();
        EXPECT_EQ(seq().local_vars[2], c.want) << std::hex << int(c.op) << std::dec << " " << c.x << " " << c.v;
    }
    struct Cmp {
        uint8_t op;
        bool lt, eq, gt;  // results for x below, equal to and above v
    };
    const Cmp cmps[] = {{0xB8, false, true, false}, {0xB9, false, true, true},  {0xBA, false, false, true},
                        {0xBB, true, true, false},  {0xBC, true, false, false}, {0xBD, true, false, true}};
    for (const auto& c : cmps) {
        const std::pair<int16_t, bool> xs[] = {{-1, c.lt}, {0, c.eq}, {1, c.gt}};
        for (auto [x, want] : xs) {
            start(test::Seq().raw({0xB0, 0x00}).u16(uint16_t(x)).raw({c.op, 0x00}).u16(0).wait(9));
            track().comparison = !want;
            d.driver_frame();
            EXPECT_EQ(track().comparison, want) << std::hex << int(c.op) << std::dec << " " << x;
        }
    }
}

TEST_F(SeqFixture, RandomVariableStaysInRange) {
    for (int16_t v : {int16_t(10), int16_t(-10), int16_t(0)}) {
        for (int round = 0; round < 20; ++round) {
            start(test::Seq().raw({0xB6, 0x04}).u16(uint16_t(v)).wait(9));
            d.driver_frame();
            const int16_t got = seq().local_vars[4];
            if (v >= 0) {
                EXPECT_GE(got, 0);
                EXPECT_LE(got, v);
            } else {
                EXPECT_LE(got, 0);
                EXPECT_GE(got, v);
            }
        }
    }
}

TEST_F(SeqFixture, ParameterCommands) {
    test::Seq s;
    s.raw({0xC0, 0x20, 0xC2, 0x50, 0xC3, 0xFE, 0xC4, 0x90, 0xCA, 3, 0xCB, 4, 0xCC, 1, 0xCD, 2, 0xCF, 7});
    s.raw({0xD0, 1, 0xD1, 2, 0xD2, 3, 0xD3, 4, 0xD5, 0x30, 0xD7, 1, 0xE0}).u16(300);
    s.raw({0xE3}).u16(0xFF00).raw({0xC9, 0x40, 0xCE, 0x00}).wait(5);
    start(s);
    d.driver_frame();
    const auto& t = track();
    EXPECT_EQ(t.pan, 0x20 - 64);
    EXPECT_EQ(seq().volume, 0x50);
    EXPECT_EQ(t.transpose, -2);
    EXPECT_EQ(t.pitch_bend, int8_t(0x90));
    EXPECT_EQ(t.modulation_depth, 3);
    EXPECT_EQ(t.modulation_speed, 4);
    EXPECT_EQ(t.modulation_type, 1);
    EXPECT_EQ(t.modulation_range, 2);
    EXPECT_EQ(t.portamento_time, 7);
    EXPECT_EQ((std::array<uint8_t, 4>{t.attack, t.decay, t.sustain, t.release}), (std::array<uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(t.expression, 0x30);
    EXPECT_TRUE(t.mute);
    EXPECT_EQ(t.modulation_delay, 300);
    EXPECT_EQ(t.sweep_pitch, -256);
    EXPECT_EQ(t.portamento_key, 0x40 - 2);  // key plus transpose
    EXPECT_FALSE(t.portamento);             // switched off again by 0xCE
}

TEST_F(SeqFixture, NotesTransposeAndReleaseAtTheirEnd) {
    start(test::Seq().raw({0xC3, 0x05}).note(125, 100, 2).wait(20));
    d.driver_frame();
    ASSERT_EQ(track().channels.size(), 1u);
    const uint8_t c = track().channels[0];
    EXPECT_EQ(d.channels[c].key, 127);  // clamped
    EXPECT_NE(d.channels[c].envelope_phase, snd::EnvPhase::Release);
    frames(1);
    EXPECT_NE(d.channels[c].envelope_phase, snd::EnvPhase::Release);
    frames(1);  // the note waits 2 ticks, then the counter runs out
    EXPECT_EQ(d.channels[c].envelope_phase, snd::EnvPhase::Release);
    EXPECT_EQ(d.channels[c].priority, 1);
}

TEST_F(SeqFixture, TrackStateReachesTheChannels) {
    start(test::Seq().raw({0xC1, 64, 0xC5, 4, 0xC4, 32, 0xC0, 0}).note(60, 127, 50).wait(50));
    d.players[0]->extra_fader = -10;
    d.driver_frame();
    const uint8_t c = track().channels[0];
    const auto& T = snd::sq_db_table();
    EXPECT_EQ(d.channels[c].track_volume, T[127] + T[64] + T[127]);
    EXPECT_EQ(d.channels[c].track_pitch, (4 * 32) >> 1);
    EXPECT_EQ(d.channels[c].track_pan, -64);
    EXPECT_EQ(d.channels[c].player_fader, -10);
}

TEST_F(SeqFixture, TieModeChangeAndEndReleaseChannels) {
    start(test::Seq().raw({0xC7, 0x00}).note(60, 100, 0).note(62, 100, 0).raw({0xC8, 0x01}).wait(5).raw({0xFF}));
    d.driver_frame();
    EXPECT_TRUE(track().channels.empty());
    for (uint8_t c : {8, 9}) {
        EXPECT_EQ(d.channels[c].envelope_phase, snd::EnvPhase::Release);
        EXPECT_FALSE(d.channels[c].owner);
    }
    EXPECT_TRUE(track().tie);
}

TEST_F(SeqFixture, FinishWithAndWithoutRelease) {
    start(test::Seq().note(60, 100, 0));
    d.driver_frame();
    const uint8_t c = track().channels[0];
    d.finish_seq(0, false);
    EXPECT_FALSE(d.players[0]);
    EXPECT_FALSE(d.channels[c].owner);
    EXPECT_NE(d.channels[c].envelope_phase, snd::EnvPhase::Release);
    start(test::Seq().note(60, 100, 0));
    d.driver_frame();
    const uint8_t c2 = track().channels[0];
    d.finish_seq(0, true);
    EXPECT_EQ(d.channels[c2].envelope_phase, snd::EnvPhase::Release);
    // A missing bank installs nothing.
    auto data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0xFF});
    EXPECT_FALSE(d.start_player(1, data, 0, 0x02999999, false));
    EXPECT_FALSE(d.start_player(16, data, 0, kBank, false));
    EXPECT_FALSE(d.players[1]);
}

}  // namespace
}  // namespace vl

namespace vl {
namespace {

// Damaged data must neither fault nor hang: random byte code over a bank with every instrument kind.
TEST(SeqRobustness, RandomByteCodeRunsBounded) {
    auto src = std::make_shared<test::FakeSource>();
    auto bank = std::make_shared<sdat::Bank>();
    bank->instruments = {sdat::InstSingle{region(1)}, sdat::InstSingle{region(2, 6)}, sdat::InstSingle{region(3)},
                         sdat::InstDrumSet{30, 90, {region(1), region(2)}},
                         sdat::InstKeySplit{{50, 0x7F}, {region(3), region(4)}}, sdat::InstEmpty{}};
    snd::WaveArcLinks links{};
    links[0] = 0x02200000;
    src->banks[kBank] = {bank, links};
    src->waves[{0x02200000, 0}] = test::flat_wave(16, 3000);
    snd::Driver d(src, 32768);
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 100; ++round) {
        std::vector<uint8_t> code(48);
        for (auto& b : code) b = uint8_t(next() >> 16);
        ASSERT_TRUE(d.start_player(uint32_t(round % 16), std::make_shared<const std::vector<uint8_t>>(code), 0, kBank, false));
        d.players[round % 16]->tempo = uint16_t(next() >> 16);
        for (int f = 0; f < 20; ++f) d.driver_frame();
        std::vector<float> buf(64);
        d.render(buf.data(), buf.size());
        for (float v : buf) ASSERT_TRUE(std::isfinite(v));
    }
}

}  // namespace
}  // namespace vl
