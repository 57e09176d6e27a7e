/*
 * Runs the audio sample path with no sound device: how deep the output queue must fill before
 * playing, how a render call turns queued stereo samples into an output block, and how microphone
 * input becomes mono. Output tests put samples in the shared queue, call render directly, then
 * check the block, what is left queued and the console text. Queue contents, priming state and the
 * time of the last dry report carry over between render calls, so the order of fills, clock steps
 * and renders matters.
 */
#include <gtest/gtest.h>

#include "app/audio_render.hpp"
#include "fakes.hpp"

namespace vl::game {
namespace {

using test::FakeClock;
using test::FakeConsole;

TEST(Priming, DepthAndCapAtTheWritersBound) {
    struct Case {
        uint32_t rate, ms;
        uint64_t samples;
        bool capped;
    };
    // Samples count both stereo channels: rate x 2 x ms / 1000, rounded down, so 44100 Hz for 1 ms
    // gives 88.2 and then 88. At 48000 Hz, 251 ms would need 24096, which is cut to the bound of
    // 24000 and flagged.
    const Case cases[] = {
        {48000, 150, 14400, false},
        {44100, 1, 88, false},
        {48000, 40, 3840, false},
        {48000, 0, 0, false},
        {48000, 250, 24000, false},  // primes exactly when the queue is full
        {48000, 251, 24000, true},
        // rate x ms overflows 32 bits.
        {192000, 4'000'000'000u, 96000, true},
        {4'000'000'000u, 1, 8'000'000, false},
    };
    for (const Case& c : cases) {
        const Priming p = priming_for(c.rate, c.ms);
        EXPECT_EQ(p.samples, c.samples) << c.rate << " Hz " << c.ms << " ms";
        EXPECT_EQ(p.capped, c.capped) << c.rate << " Hz " << c.ms << " ms";
    }
    EXPECT_EQ(writer_bound(48000), 24000u);
}

// Tests declare the rig before the renderer, so the clock and console outlive it.
struct Rig {
    FakeClock clock;
    FakeConsole console;
    std::shared_ptr<AudioQueue> queue = std::make_shared<AudioQueue>();
    std::shared_ptr<std::atomic<uint32_t>> volume = std::make_shared<std::atomic<uint32_t>>(100);

    // Appends a ramp, so a sample's value tells its place in the queue; a step of 0 gives a
    // constant level. n counts single samples, two to a stereo frame.
    void fill(size_t n, float first = 0.0f, float step = 0.001f) {
        std::lock_guard g(queue->lock);
        for (size_t i = 0; i < n; ++i) queue->samples.push_back(first + step * float(i));
    }
    size_t queued() { return queue->size(); }
};

TEST(OutputRender, WaitsForThePrimingThenPlaysInOrder) {
    Rig r;
    OutputRender out(r.queue, r.volume, 8, 2, r.clock, r.console);
    r.fill(6);
    // The 9.0 filler shows that render writes the silence itself instead of leaving the block
    // untouched.
    std::vector<float> block(4, 9.0f);
    out.render(block);
    EXPECT_EQ(block, std::vector<float>(4, 0.0f));
    EXPECT_EQ(r.queued(), 6u);  // nothing taken before priming
    // Continues the ramp at 0.006 and brings the queue to the 8 samples of priming.
    r.fill(2, 0.006f);
    out.render(block);
    EXPECT_TRUE(out.primed());
    EXPECT_FLOAT_EQ(block[0], 0.0f);
    EXPECT_FLOAT_EQ(block[1], 0.001f);
    EXPECT_FLOAT_EQ(block[3], 0.003f);
    EXPECT_EQ(r.queued(), 4u);
    EXPECT_EQ(r.console.text(), "");
}

TEST(OutputRender, LatencyBoundDropsTheOldestWholeFrames) {
    Rig r;
    OutputRender out(r.queue, r.volume, 3840, 2, r.clock, r.console);
    // The small step keeps the whole ramp below 0.2, so clamping at 1.0 can't hide which samples
    // were dropped. The 15360 kept are four times the priming of 3840.
    r.fill(20000, 0.0f, 0.00001f);
    std::vector<float> block(2);
    out.render(block);
    // 20000 - 15360 = 4640 dropped, then one frame played.
    EXPECT_FLOAT_EQ(block[0], 4640 * 0.00001f);
    EXPECT_EQ(r.queued(), 15360u - 2);
}

TEST(OutputRender, DryReportsCountFromTheStartAndFromTheLastOne) {
    Rig r;
    OutputRender out(r.queue, r.volume, 2, 2, r.clock, r.console);
    r.fill(2, 0.5f, 0.0f);
    r.clock.advance(std::chrono::milliseconds(1240));
    std::vector<float> block(6, 9.0f);
    out.render(block);
    EXPECT_EQ(r.console.text(), "audio ran dry at 1.2 s\n");
    // Once dry, the rest of the block is silent and nothing plays until P samples are back.
    EXPECT_EQ(block, (std::vector<float>{0.5f, 0.5f, 0, 0, 0, 0}));
    EXPECT_FALSE(out.primed());
    // One sample is below the priming of 2, so this render takes nothing and adds no report;
    // waiting to prime is not running dry again.
    r.fill(1);
    out.render(block);
    EXPECT_EQ(r.queued(), 1u);
    r.fill(1);
    // The clock now stands 1240 + 2060 = 3300 ms after the start, and 2.06 s after the last report
    // prints as 2.1.
    r.clock.advance(std::chrono::milliseconds(2060));
    out.render(block);
    EXPECT_EQ(r.console.text(), "audio ran dry at 1.2 s\naudio ran dry at 3.3 s (2.1 s after the last time)\n");
}

TEST(OutputRender, ZeroPrimingDropsEverythingAndRunsDry) {
    Rig r;
    OutputRender out(r.queue, r.volume, 0, 2, r.clock, r.console);
    r.fill(10);
    std::vector<float> block(4, 9.0f);
    out.render(block);
    EXPECT_EQ(r.queued(), 0u);
    EXPECT_EQ(block, std::vector<float>(4, 0.0f));
    EXPECT_EQ(r.console.count("audio ran dry"), 1u);
}

TEST(OutputRender, VolumeAndClamping) {
    struct Case {
        uint32_t volume;
        float in, want;
    };
    // Volume is a percentage: 50 turns 0.8 into 0.4. At full volume, values beyond 1.0 either way
    // are clamped.
    const Case cases[] = {{0, 0.8f, 0}, {50, 0.8f, 0.4f}, {100, 1.5f, 1.0f}, {100, -1.5f, -1.0f}, {100, 0.25f, 0.25f}};
    for (const Case& c : cases) {
        Rig r;
        r.volume->store(c.volume);
        OutputRender out(r.queue, r.volume, 2, 2, r.clock, r.console);
        r.fill(4, c.in, 0.0f);
        std::vector<float> block(2);
        out.render(block);
        EXPECT_FLOAT_EQ(block[0], c.want) << c.volume << " " << c.in;
        EXPECT_FLOAT_EQ(block[1], c.want) << c.volume << " " << c.in;
        EXPECT_EQ(r.queued(), 2u);  // drained even when silent
    }
}

TEST(OutputRender, MonoTakesLeftAndSixChannelsPadWithZeros) {
    Rig r;
    OutputRender mono(r.queue, r.volume, 2, 1, r.clock, r.console);
    r.fill(4, 0.1f, 0.1f);
    // Two mono frames use up two stereo frames, all four queued samples.
    std::vector<float> one(2);
    mono.render(one);
    EXPECT_FLOAT_EQ(one[0], 0.1f);
    EXPECT_FLOAT_EQ(one[1], 0.3f);  // the right samples are taken and dropped
    EXPECT_EQ(r.queued(), 0u);

    Rig s;
    OutputRender six(s.queue, s.volume, 2, 6, s.clock, s.console);
    s.fill(2, 0.1f, 0.1f);
    std::vector<float> frame(6, 9.0f);
    six.render(frame);
    EXPECT_EQ(frame, (std::vector<float>{0.1f, 0.2f, 0, 0, 0, 0}));
}

TEST(MicPush, FormatsFrameAveragesPartialFramesAndTheLimit) {
    MicQueue q;
    // Two channels: 100 and 300 average to 200, and the lone 5 is discarded, not kept for the next
    // push.
    const int16_t s16[] = {100, 300, 5};  // a trailing partial frame
    mic_push(q, 100, 2, std::span(s16));
    ASSERT_EQ(q.samples.size(), 1u);
    EXPECT_FLOAT_EQ(q.samples[0], 200.0f / 32768.0f);

    // Unsigned samples are centred on 32768, so 0 maps to -1.0. Results append to the same queue,
    // hence the indices from 1.
    const uint16_t u16[] = {32768, 0, 65535};
    mic_push(q, 100, 1, std::span(u16));
    ASSERT_EQ(q.samples.size(), 4u);
    EXPECT_FLOAT_EQ(q.samples[1], 0.0f);
    EXPECT_FLOAT_EQ(q.samples[2], -1.0f);
    EXPECT_FLOAT_EQ(q.samples[3], 32767.0f / 32768.0f);

    // Three channels: (0.5 - 0.25 + 0.75) / 3 = 1/3, then (0.25 + 1 + 1) / 3 = 0.75.
    const float f32[] = {0.5f, -0.25f, 0.75f, 0.25f, 1.0f, 1.0f};
    mic_push(q, 100, 3, std::span(f32));
    ASSERT_EQ(q.samples.size(), 6u);
    EXPECT_FLOAT_EQ(q.samples[4], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(q.samples[5], 0.75f);

    // Beyond the limit only the newest stay.
    MicQueue full;
    std::vector<int16_t> stall(96000);
    // The remainder keeps values within 16 bits. Samples 48000 to 95999 survive, so the front is 0
    // and the back 999 before scaling.
    for (size_t i = 0; i < stall.size(); ++i) stall[i] = int16_t(i % 1000);
    mic_push(full, 48000, 1, std::span<const int16_t>(stall));
    ASSERT_EQ(full.samples.size(), 48000u);
    EXPECT_FLOAT_EQ(full.samples.back(), float(95999 % 1000) / 32768.0f);
    EXPECT_FLOAT_EQ(full.samples.front(), float(48000 % 1000) / 32768.0f);
}

}  // namespace
}  // namespace vl::game
