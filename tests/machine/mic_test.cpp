/*
 * Checks the microphone path from the host's float samples to the bytes in the game's buffer. The
 * first group calls Mic::next() alone, which resamples the host queue to the rate asked for. The
 * stream group sends command words to a machine, moves its clock and lets mic_advance() produce
 * the samples that have become due, then looks at RAM, the stream position and the callback
 * record. The last test drives the same stream through a whole game frame instead.
 */
#include "machine/mic.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "machine/machine.hpp"
#include "support/call_stubs.hpp"
#include "support/game_fixture.hpp"

namespace vl {
namespace {

using test::CallRecord;

std::shared_ptr<MicQueue> queue_of(std::vector<float> v) {
    auto q = std::make_shared<MicQueue>();
    q->samples.assign(v.begin(), v.end());
    return q;
}

Mic mic_with(uint32_t rate, std::vector<float> samples) {
    Mic m;
    m.host_queue = queue_of(std::move(samples));
    m.host_rate = rate;
    return m;
}

// The cast cuts toward zero, and next() has to do the same: 0.5 scales to 16383.5 and gives 16383,
// -0.25 scales to -8191.75 and gives -8191.
int16_t scaled(double v) { return int16_t(v * 32767.0); }

TEST(Mic, AveragesDownAndRepeatsUp) {
    Mic down = mic_with(48000, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
    // 48000 / 16000 makes three host samples due for one output sample, so next() returns their
    // mean and takes all three off the queue.
    EXPECT_EQ(down.next(16000), scaled((0.1f + 0.2f + 0.3f) / 3.0));
    EXPECT_EQ(down.next(16000), scaled((0.4f + 0.5f + 0.6f) / 3.0));
    EXPECT_TRUE(down.host_queue->samples.empty());

    // Twice the host rate: each host sample twice, consumed the second time.
    Mic up = mic_with(8000, {0.5f, -0.25f});
    std::vector<int16_t> got;
    std::vector<size_t> left;
    for (int i = 0; i < 4; ++i) {
        got.push_back(up.next(16000));
        left.push_back(up.host_queue->samples.size());
    }
    EXPECT_EQ(got, (std::vector<int16_t>{16383, 16383, -8191, -8191}));
    EXPECT_EQ(left, (std::vector<size_t>{2, 1, 1, 0}));
    EXPECT_EQ(up.recorded, got);
    EXPECT_EQ(up.last_sample, -8191);
}

// At most half a second of host audio is kept, which is 24000 samples at 48000 per second. Of the
// 30000 queued the oldest 6000 are dropped first, so the mean covers indices 6000 to 6002 and
// 23997 remain.
TEST(Mic, KeepsHalfASecondAndWaitsForSamples) {
    std::vector<float> many(30000);
    for (size_t i = 0; i < many.size(); ++i) many[i] = float(i) / 65536.0f;
    Mic m = mic_with(48000, many);
    const double mean = (many[6000] + many[6001] + many[6002]) / 3.0;
    EXPECT_EQ(m.next(16000), scaled(mean));
    EXPECT_EQ(m.host_queue->samples.size(), 24000u - 3);

    // Fewer queued than due: 0, and nothing moves.
    Mic few = mic_with(48000, {0.9f, 0.9f});
    // The carry of 0.25 plus the 3 samples per output makes 3.25 due, more than the 2 queued.
    // Queue and carry both stay as they were, yet the 0 handed out is still recorded.
    few.host_carry = 0.25;
    EXPECT_EQ(few.next(16000), 0);
    EXPECT_EQ(few.host_queue->samples.size(), 2u);
    EXPECT_EQ(few.host_carry, 0.25);
    EXPECT_EQ(few.recorded, std::vector<int16_t>{0});

    // A Mic with nothing attached still yields a recorded 0, so a stream keeps its pace without a
    // host microphone.
    Mic none;
    EXPECT_EQ(none.next(8000), 0);
    EXPECT_EQ(none.recorded.size(), 1u);
}

TEST(Mic, ScalingAndFormats) {
    // Levels are clamped to -1..1 before scaling, so the lowest result is -32767 and not -32768.
    // NaN needs its own answer because converting it to an integer is undefined in C++.
    const std::pair<float, int16_t> levels[] = {
        {1.0f, 32767}, {-1.0f, -32767}, {2.0f, 32767}, {-3.0f, -32767}, {0.5f, 16383}, {NAN, 0}};
    for (const auto& [level, want] : levels) {
        Mic m = mic_with(8000, {level});
        EXPECT_EQ(m.next(8000), want) << level;
    }
    struct Case {
        int16_t s;
        uint32_t format, value;
    };
    // Bit 0 of the format selects 16 bits over 8, bit 1 signed over unsigned. 16-bit values lose
    // their low four bits, 8-bit ones are the high byte, and unsigned ones have the top bit
    // flipped: 32767 is 0x7FFF, which gives 0x7FF0 in format 3, 0xFFF0 in format 1 and 0xFF in
    // format 0.
    const Case cases[] = {
        {32767, 3, 0x7FF0}, {-32767, 3, 0x8000}, {32767, 0, 0xFF}, {-32767, 0, 0x00}, {0, 0, 0x80},
        {-32767, 2, 0x80},  {256, 2, 0x01},      {0, 1, 0x8000},   {32767, 1, 0xFFF0}, {-32768, 1, 0x0000},
        {0x1234, 0x13, 0x1230},  // bits above the format's two are ignored
    };
    for (const Case& c : cases) EXPECT_EQ(mic::sample_value(c.s, c.format), c.value) << c.s << " " << c.format;
}

// A machine with the call stubs; the tag-9 callback is the Thumb recorder.
struct MicMachine {
    MicMachine() : fx([] {
        test::ImageBuilder image(0x02000000);
        test::add_call_stubs(image);
        return image;
    }()) {
        m().fifo_callbacks[9] = test::stubs::thumb_recorder | 1;
    }
    Machine& m() { return fx.machine(); }
    // Sends the seven-word start command. The format sits in the low byte of the first word, and
    // the 32-bit values follow as high half, then low half.
    void start(uint32_t format, uint32_t buffer, uint32_t size, uint32_t period) {
        const std::vector<uint32_t> w{0x4100 | format, buffer >> 16, buffer & 0xFFFF, size >> 16, size & 0xFFFF,
                                      period >> 16, period & 0xFFFF};
        sdk::mic_command(m(), w);
    }
    void advance(uint64_t ticks) {
        // The clock has to move before the call, since mic_advance() works out what is due from
        // the ticks gone by since last_tick.
        m().ticks += ticks;
        NoSubsystems none;
        sdk::mic_advance(m(), none);
    }
    test::GameFixture fx;
};

constexpr uint32_t buf = 0x020C0000;

TEST(MicStream, OneShotBufferEndsWithTheCallback) {
    MicMachine s;
    for (uint32_t i = 0; i < 8; ++i) s.m().ram.set_u8(buf + i, 0x11);
    s.m().ticks = 500;
    s.start(0x00, buf, 4, 64);  // 8-bit unsigned, one sample per tick
    EXPECT_EQ(s.m().ram.read(mic::stream_position, 4), buf);
    EXPECT_EQ(s.m().mic.last_tick, 500u);
    EXPECT_TRUE(s.m().mic.wanted);
    s.m().mic.host_queue = queue_of({-1.0f, -0.5f, 0.5f, 1.0f, 0.0f, 0.0f});
    // A ratio just below 1 would leave the first host sample in the queue and use it twice.
    s.m().mic.host_rate = 523656;  // just above the game's rate: one host sample per sample
    s.advance(10);
    // The bytes in memory are 0x00, 0x40, 0xBF and 0xFF, read back as one little-endian word. Ten
    // samples are due, but sampling ends once the 4-byte buffer is full, so the byte behind it
    // keeps its 0x11.
    EXPECT_EQ(s.m().ram.read(buf, 4), 0xFFBF4000u);
    EXPECT_EQ(s.m().ram.u8(buf + 4), 0x11);
    // The position names the last sample written, not the next free place.
    EXPECT_EQ(s.m().ram.read(mic::stream_position, 4), buf + 3);
    EXPECT_FALSE(s.m().mic.sampling);
    EXPECT_EQ(s.m().mic.recorded.size(), 4u);
    EXPECT_EQ(test::call_record(s.m().ram), (CallRecord{9, 0xD100, 0, 1, 2}));
    s.advance(10);
    // With no sampling left, the next advance clears last_tick.
    EXPECT_FALSE(s.m().mic.last_tick);
    EXPECT_TRUE(s.m().log.empty());
}

TEST(MicStream, LoopingBufferWraps) {
    MicMachine s;
    s.m().ram.write(buf + 6, 0xBEEF, 2);
    s.start(0x13, buf, 6, 64);  // 16-bit signed, loop
    s.m().mic.host_queue = queue_of({0.1f, 0.2f, 0.3f, 0.4f, 0.5f});
    s.m().mic.host_rate = 523656;
    // Six bytes hold three samples, so the fourth and fifth land on offsets 0 and 2 again. The
    // 0xBEEF behind the buffer shows that nothing is written past its end.
    s.advance(5);
    auto v = [](float f) { return mic::sample_value(scaled(f), 3); };
    EXPECT_EQ(s.m().ram.read(buf, 2), v(0.4f));
    EXPECT_EQ(s.m().ram.read(buf + 2, 2), v(0.5f));
    EXPECT_EQ(s.m().ram.read(buf + 4, 2), v(0.3f));
    EXPECT_EQ(s.m().ram.read(buf + 6, 2), 0xBEEFu);
    EXPECT_EQ(s.m().ram.read(mic::stream_position, 4), buf + 2);
    ASSERT_TRUE(s.m().mic.sampling);
    // The offset is where the next sample goes, one sample ahead of the stream position. Wrapping
    // does not run the callback.
    EXPECT_EQ(s.m().mic.sampling->offset, 4u);
    EXPECT_EQ(test::call_record(s.m().ram).count, 0u);
}

TEST(MicStream, FractionsCarryAndLongPausesAreCut) {
    MicMachine s;
    s.start(0x10, buf, 0x100, 5);  // 12.8 samples per tick
    std::vector<size_t> produced;
    for (int i = 0; i < 3; ++i) {
        const size_t before = s.m().mic.recorded.size();
        s.advance(1);
        produced.push_back(s.m().mic.recorded.size() - before);
    }
    // 12.8 gives 12 and leaves 0.8, then 13.6 gives 13 and leaves 0.6, then 13.4 gives 13 and
    // leaves 0.4.
    EXPECT_EQ(produced, (std::vector<size_t>{12, 13, 13}));

    s.m().mic.recorded.clear();
    // This pause would owe 128 million samples, but one advance produces no more than 65536.
    s.advance(10'000'000);
    EXPECT_EQ(s.m().mic.recorded.size(), 65536u);
    ASSERT_TRUE(s.m().mic.sampling);
    EXPECT_NEAR(s.m().mic.sampling->carry, 0.4, 1e-6);  // the rest is dropped, not owed
}

// The high byte of the first word picks the command: 0x40 takes one sample, 0x41 starts, 0x42
// stops and 0x43 sets the period.
TEST(MicStream, Commands) {
    MicMachine s;
    s.m().ticks = 42;
    // Start with six words does nothing.
    sdk::mic_command(s.m(), std::vector<uint32_t>{0x4100, 0x0200, 0, 0, 4, 0});
    EXPECT_FALSE(s.m().mic.sampling);
    EXPECT_FALSE(s.m().mic.wanted);
    // Set period while idle does nothing.
    sdk::mic_command(s.m(), std::vector<uint32_t>{0x4300, 0, 5});
    EXPECT_FALSE(s.m().mic.sampling);
    // Period words 0, 0 mean 1, at start and on change.
    s.start(0x01, buf, 0x10, 0);
    ASSERT_TRUE(s.m().mic.sampling);
    EXPECT_EQ(s.m().mic.sampling->period, 1u);
    EXPECT_EQ(s.m().mic.sampling->format, 0x01u);
    sdk::mic_command(s.m(), std::vector<uint32_t>{0x4300, 0x0001, 0x0002});
    EXPECT_EQ(s.m().mic.sampling->period, 0x10002u);
    sdk::mic_command(s.m(), std::vector<uint32_t>{0x4300, 0, 0});
    EXPECT_EQ(s.m().mic.sampling->period, 1u);
    // One sample while streaming repeats the last sample without taking a new one.
    s.m().mic.last_sample = 0x1234;
    const size_t taken = s.m().mic.recorded.size();
    sdk::mic_command(s.m(), std::vector<uint32_t>{0x4003});
    EXPECT_EQ(s.m().ram.read(mic::one_sample_result, 2), 0x1230u);
    EXPECT_EQ(s.m().mic.recorded.size(), taken);
    // A new start replaces the running one from offset 0.
    s.m().mic.sampling->offset = 6;
    s.start(0x00, buf + 0x100, 8, 64);
    EXPECT_EQ(s.m().mic.sampling->offset, 0u);
    EXPECT_EQ(s.m().mic.sampling->buffer, buf + 0x100);
    sdk::mic_command(s.m(), std::vector<uint32_t>{0x4200});
    EXPECT_FALSE(s.m().mic.sampling);
}

TEST(MicStream, FrameFeedsKeysAndMicrophoneFirst) {
    test::ImageBuilder image(0x02000000);
    test::add_call_stubs(image);
    image.word(0x0203DAF4, 0x020A0900).word(0x0203DAF8, 0x020A0904);
    // The main loop's tests answer "do not run", and the game asks for a reset: the frame ends there.
    for (uint32_t a : {0x02043030u, 0x02043064u, 0x02045A68u}) image.code(a, "mov r0, #1\nbx lr\n");
    for (uint32_t a : {0x02040B58u, 0x0204DC5Cu}) image.code(a, "bx lr\n");
    test::GameFixture fx(image);
    Machine& m = fx.machine();
    m.keys = 0x8001;
    sdk::mic_command(m, std::vector<uint32_t>{0x4110, buf >> 16, buf & 0xFFFF, 0, 0x10, 0, 64});
    // Nothing here calls mic_advance(), so the three samples that are due must come from frame()
    // itself.
    m.ticks += 3;
    EXPECT_EQ(fx.game.frame(), 1u);
    // A pressed key reads as 0 in this ten-bit register, so bit 0 of keys turns 0x3FF into 0x3FE.
    // Bit 15 of keys shows up as a set bit in the second word.
    EXPECT_EQ(fx.ram().read(0x04000130, 2), 0x3FEu);
    EXPECT_EQ(fx.ram().read(0x027FFFA8, 2), 0x807Fu);
    EXPECT_EQ(m.mic.recorded.size(), 3u);
    EXPECT_EQ(fx.ram().read(mic::stream_position, 4), buf + 2);
    EXPECT_TRUE(m.log.empty());
}

}  // namespace
}  // namespace vl
