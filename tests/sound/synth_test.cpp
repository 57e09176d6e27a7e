/*
 * Checks the sound synthesis at three levels: the volume table, single channels and the whole
 * driver. The channel tests fill in a Chan by hand and then call update_channel, which turns
 * envelope, sweep, modulation, volume and pan into gain, pan and frequency one frame at a time, or
 * next_sample, which steps the oscillator at that frequency. Tests of next_sample set the
 * frequency themselves because no update runs before it. The Mixer tests go through
 * Driver::render, where frame updates and sample steps come together.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sound/driver.hpp"
#include "sound/synth.hpp"
#include "support/sound_data.hpp"

namespace vl {
namespace {

using snd::Chan;
using snd::ChanKind;
using snd::EnvPhase;

TEST(DbTable, TellingRows) {
    // Row 0 lies far off the curve that starts with -722 in row 1; the envelope test reaches it
    // with sustain 0.
    const auto& t = snd::sq_db_table();
    const std::pair<int, int32_t> rows[] = {{0, -32768}, {1, -722}, {2, -721}, {3, -651},
                                            {64, -119},  {125, -3}, {126, -1}, {127, 0}};
    for (auto [i, want] : rows) EXPECT_EQ(t[size_t(i)], want) << i;
}

// Fields not set here keep their defaults, and the tests count on them: the envelope starts in
// Attack and pan rests at 64. Timer 8006 gives 16756991 / 8006 = 2093.05 Hz.
Chan playing(ChanKind kind) {
    Chan c;
    c.active = true;
    c.kind = kind;
    c.timer = 8006;
    return c;
}

TEST(Envelope, AttackDecaySustainRelease) {
    Chan c = playing(ChanKind::Square);
    c.attack_rate = 0;  // full level in one frame
    snd::update_channel(c);
    EXPECT_EQ(c.envelope_level, 0);
    EXPECT_EQ(c.envelope_phase, EnvPhase::Decay);

    Chan slow = playing(ChanKind::Square);
    slow.attack_rate = 255;  // 1/256 closer each frame
    snd::update_channel(slow);
    // 92544 is 723 * 128, and 255/256 of it is 92182.5. The shift acts on the positive product
    // before the minus sign, so the level is -92182.
    EXPECT_EQ(slow.envelope_level, -((255 * 92544) >> 8));
    EXPECT_EQ(slow.envelope_phase, EnvPhase::Attack);

    // Decay stops at the sustain level T[sustain] x 128.
    c.decay_rate = 10000;
    c.sustain = 64;
    snd::update_channel(c);
    EXPECT_EQ(c.envelope_level, -10000);
    // A full step would reach -20000, past -119 * 128 = -15232, so the level stops at the target
    // and the phase moves on in the same frame.
    snd::update_channel(c);
    EXPECT_EQ(c.envelope_level, -119 * 128);
    EXPECT_EQ(c.envelope_phase, EnvPhase::Sustain);
    snd::update_channel(c);
    EXPECT_EQ(c.envelope_level, -119 * 128);

    Chan held = playing(ChanKind::Square);
    held.envelope_phase = EnvPhase::Decay;
    held.envelope_level = 0;
    held.sustain = 127;
    // T[127] is 0, so the level already sits on its target and one update is enough to leave
    // Decay.
    snd::update_channel(held);
    EXPECT_EQ(held.envelope_level, 0);
    EXPECT_EQ(held.envelope_phase, EnvPhase::Sustain);
    held.sustain = 0;
    held.envelope_phase = EnvPhase::Decay;
    held.envelope_level = -4194000;
    // -4194000 - 1000 would pass T[0] * 128 = -4194304, so the level is held there.
    held.decay_rate = 1000;
    snd::update_channel(held);
    EXPECT_EQ(held.envelope_level, -4194304);

    // Release ends the channel once the volume falls below -722.
    Chan rel = playing(ChanKind::Square);
    rel.envelope_level = 0;
    rel.envelope_phase = EnvPhase::Release;
    rel.release_rate = 50000;
    rel.priority = 1;
    snd::update_channel(rel);
    EXPECT_TRUE(rel.active);  // -50000 >> 7 = -391
    // The second step gives -100000 >> 7 = -782, below -722, which ends the channel and clears its
    // priority.
    snd::update_channel(rel);
    EXPECT_FALSE(rel.active);
    EXPECT_EQ(rel.priority, 0);
}

TEST(ChannelUpdate, GainPanAndFrequency) {
    Chan c = playing(ChanKind::Square);
    c.envelope_level = 0;
    c.envelope_phase = EnvPhase::Sustain;
    snd::update_channel(c);
    EXPECT_FLOAT_EQ(c.gain, 127.0f / 128.0f);
    EXPECT_EQ(c.pan, 64);
    EXPECT_NEAR(c.frequency, 2093.05, 0.01);

    c.track_volume = -200;  // -20 dB
    c.key = 72;             // an octave up
    c.track_pan = -30;
    c.instrument_pan = 10;
    // Volume counts tenths of a decibel, so -200 means a factor of 10^(-200 / 200) = 0.1. Pan adds
    // up from the centre: 64 - 30 + 10 = 44.
    snd::update_channel(c);
    EXPECT_NEAR(c.gain, 0.1 * 127 / 128, 1e-6);
    EXPECT_NEAR(c.frequency, 2 * 16756991.0 / 8006, 1e-6);
    EXPECT_EQ(c.pan, 44);

    c.track_volume = -5000;  // below hearing: the floor of -723
    c.pan_range = 0;         // instrument pan scaled away
    snd::update_channel(c);
    EXPECT_NEAR(c.gain, std::pow(10.0, -723 / 200.0) * 127 / 128, 1e-9);
    EXPECT_EQ(c.pan, 34);

    Chan w = playing(ChanKind::Wave);
    w.envelope_phase = EnvPhase::Sustain;
    w.envelope_level = 0;
    w.wave = test::flat_wave(4, 0, 22050);
    // Pitch has 768 steps to the octave, so -768 halves 22050.
    w.track_pitch = -768;
    snd::update_channel(w);
    EXPECT_DOUBLE_EQ(w.frequency, 11025.0);
}

TEST(ChannelUpdate, ModulationDelayAndKinds) {
    // The type picks the target: 0 is pitch, 1 volume, 2 pan. The sine position sits above the low
    // 8 bits of the phase, with the top at 32 and the trough at 96.
    auto make = [](uint8_t type, uint16_t phase) {
        Chan c = playing(ChanKind::Square);
        c.envelope_phase = EnvPhase::Sustain;
        c.envelope_level = 0;
        c.track_volume = -300;
        c.modulation_type = type;
        c.modulation_depth = 127;
        c.modulation_range = 1;
        c.modulation_phase = phase;
        return c;
    };
    const double base = 16756991.0 / 8006;
    Chan pitch = make(0, 32 << 8);  // the sine's top: 127
    snd::update_channel(pitch);
    EXPECT_NEAR(pitch.frequency, base * std::exp2(63 / 768.0), 1e-6);  // 127*127*64 >> 14
    // The sine is read before the phase advances, so this update still used the top.
    EXPECT_EQ(pitch.modulation_phase, (32 << 8) + 16 * 64);

    Chan vol = make(1, 32 << 8);
    snd::update_channel(vol);
    // At the same depth volume swings by 59 where pitch got 63, so -300 rises to -241.
    EXPECT_NEAR(vol.gain, std::pow(10.0, (-300 + 59) / 200.0) * 127 / 128, 1e-6);

    Chan pan_up = make(2, 32 << 8);
    snd::update_channel(pan_up);
    EXPECT_EQ(pan_up.pan, 127);
    Chan pan_down = make(2, 96 << 8);  // the trough: the shift rounds toward minus infinity
    snd::update_channel(pan_down);
    // The swing is about -63.004, which the shift takes to -64, so pan is 64 - 64 = 0; the upper
    // side gave 64 + 63 = 127.
    EXPECT_EQ(pan_down.pan, 0);

    Chan delayed = make(0, 32 << 8);
    // The phase stands still during the delay, so the third update starts at the sine's top and
    // gives the full pitch swing.
    delayed.modulation_delay = 2;
    snd::update_channel(delayed);
    snd::update_channel(delayed);
    EXPECT_NEAR(delayed.frequency, base, 1e-6);
    EXPECT_EQ(delayed.modulation_phase, 32 << 8);
    snd::update_channel(delayed);
    EXPECT_NEAR(delayed.frequency, base * std::exp2(63 / 768.0), 1e-6);
}

TEST(ChannelUpdate, SweepRunsFromItsStartToZero) {
    Chan c = playing(ChanKind::Square);
    c.envelope_phase = EnvPhase::Sustain;
    c.envelope_level = 0;
    c.sweep_start = -768;
    c.sweep_length = 2;
    c.sweep_per_frame = true;
    const double base = 16756991.0 / 8006;
    // The offset shrinks in equal parts, -768, -384, 0, and the counter stops at the sweep length
    // instead of counting the third update.
    snd::update_channel(c);
    EXPECT_NEAR(c.frequency, base / 2, 1e-6);
    snd::update_channel(c);
    EXPECT_NEAR(c.frequency, base * std::exp2(-384 / 768.0), 1e-6);
    snd::update_channel(c);
    EXPECT_NEAR(c.frequency, base, 1e-6);
    EXPECT_EQ(c.sweep_counter, 2);
}

TEST(Oscillators, SquareWaveDuty) {
    for (uint8_t duty : {uint8_t(3), uint8_t(0), uint8_t(7)}) {
        Chan c = playing(ChanKind::Square);
        c.duty = duty;
        c.frequency = 1;  // one step per sample at dt 1
        for (int step = 0; step < 16; ++step) {
            // Duty 3 is high for steps 0 to 3, duty 0 for step 0 alone, and duty 7 is silent.
            // Sixteen steps cover two periods, so the wrap is checked too.
            const float want = duty >= 7 ? 0.0f : (step % 8) <= duty ? 0.5f : -0.5f;
            EXPECT_EQ(snd::next_sample(c, 1.0), want) << int(duty) << " " << step;
        }
    }
}

TEST(Oscillators, NoiseRegister) {
    Chan c = playing(ChanKind::Noise);
    c.frequency = 1;
    EXPECT_EQ(snd::next_sample(c, 1.0), -0.5f);  // first bit out of 0x7FFF is 1
    EXPECT_EQ(c.noise_register, 0x3FFF);
    // A far too high rate lands where single steps would.
    Chan fast = playing(ChanKind::Noise), slow = playing(ChanKind::Noise);
    // At dt 1 this asks for 100000 register steps in one call.
    fast.frequency = 100000;
    snd::next_sample(fast, 1.0);
    slow.frequency = 1;
    for (int i = 0; i < 100000; ++i) snd::next_sample(slow, 1.0);
    EXPECT_EQ(fast.noise_register, slow.noise_register);
    Chan wild = playing(ChanKind::Noise);
    wild.frequency = INFINITY;
    snd::next_sample(wild, 1.0);
    // NaN equals nothing, so this also fails if the infinite step leaves NaN in the position.
    EXPECT_EQ(wild.position, 0.0);
}

TEST(Oscillators, WaveInterpolatesLoopsAndEnds) {
    auto w = std::make_shared<sdat::Wave>();
    w->samples = {0, 1000, 2000, 3000};
    w->loops = true;
    w->loop_start = 1;
    w->loop_end = 4;
    Chan c = playing(ChanKind::Wave);
    c.wave = w;
    c.frequency = 0.5;
    // At position 3.5 the neighbour of the last sample is the loop start, so the value is (3000 +
    // 1000) / 2 = 2000; position 4 then wraps to 1.
    const double want[] = {0, 500, 1000, 1500, 2000, 2500, 3000, 2000, 1000, 1500};
    for (double v : want) EXPECT_NEAR(snd::next_sample(c, 1.0), v / 32768, 1e-6);
    EXPECT_TRUE(c.active);

    // A copy, so clearing loops leaves the wave held by c unchanged.
    auto once = std::make_shared<sdat::Wave>(*w);
    once->loops = false;
    Chan o = playing(ChanKind::Wave);
    o.wave = once;
    o.frequency = 1;
    for (double v : {0.0, 1000.0, 2000.0, 3000.0}) EXPECT_NEAR(snd::next_sample(o, 1.0), v / 32768, 1e-6);
    EXPECT_EQ(snd::next_sample(o, 1.0), 0.0f);
    EXPECT_FALSE(o.active);
}

TEST(Mixer, IdleChannelsLeaveTheBufferAlone) {
    snd::Driver d(std::make_shared<test::FakeSource>(), 32768);
    std::vector<float> buf(64, 0.25f);
    d.render(buf.data(), buf.size());
    for (float v : buf) EXPECT_EQ(v, 0.25f);
}

TEST(Mixer, SequencerFrameCadence) {
    snd::Driver d(std::make_shared<test::FakeSource>(), 32768);
    std::vector<int> frames_at;
    // Two floats are one left and right pair, so i counts stereo samples.
    float buf[2];
    for (int i = 0; i < 2000; ++i) {
        const uint32_t before = d.random_seed;
        d.render(buf, 2);
        if (d.random_seed != before) frames_at.push_back(i);
    }
    // Stops the test before frames_at[0] is read from an empty vector.
    ASSERT_GT(frames_at.size(), 5u);
    EXPECT_EQ(frames_at[0], 0);
    for (size_t i = 1; i < frames_at.size(); ++i) {
        const int gap = frames_at[i] - frames_at[i - 1];
        EXPECT_TRUE(gap == 170 || gap == 171) << gap;
    }
}

TEST(Mixer, PansAChannelBetweenLeftAndRight) {
    snd::Driver d(std::make_shared<test::FakeSource>(), 32768);
    Chan& c = d.channels[3];
    c = playing(ChanKind::Wave);
    c.wave = test::flat_wave(1000, 16384);
    c.envelope_phase = EnvPhase::Sustain;
    c.envelope_level = 0;
    c.instrument_pan = 63;  // hard right once the frame update has run
    // Makes the frame update run before the first sample, so gain and pan are worked out from the
    // fields above.
    d.time_to_next_frame = 0;
    std::vector<float> buf(8, 0.0f);
    d.render(buf.data(), buf.size());
    EXPECT_EQ(buf[0], 0.0f);
    EXPECT_NEAR(buf[1], 0.5 * 127 / 128, 1e-6);
}

}  // namespace
}  // namespace vl
