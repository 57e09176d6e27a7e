// The output stream through SDL's disk driver, which writes every block the callback fills into a file.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "app/sdl_audio.hpp"
#include "fakes.hpp"
#include "support/env_guard.hpp"
#include "support/process.hpp"

namespace vl::game {
namespace {

// Copying with memcpy turns the raw bytes into floats without reading a char buffer through a
// float pointer. The division rounds down, so up to three trailing bytes are dropped, and a file
// that cannot be opened gives an empty vector.
std::vector<float> read_floats(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

TEST(SdlAudio, DiskDriverHoldsTheQueuedSamplesTimesTheVolumeAfterPriming) {
    vl::test::TempDir dir;
    const auto file = std::filesystem::path(dir.path()) / "out.raw";
    // SDL takes its driver and the disk driver's file from the environment when audio starts, so
    // these are set before make_sdl_audio.
    vl::test::EnvGuard driver("SDL_AUDIODRIVER", "disk");
    vl::test::EnvGuard path("SDL_DISKAUDIOFILE", file.string());
    vl::test::EnvGuard delay("SDL_DISKAUDIODELAY", "1");
    SystemClock clock;
    test::FakeConsole console;
    auto host = make_sdl_audio(clock, console);
    ASSERT_TRUE(host) << console.text();
    // Half volume turns 0.5 into 0.5 * 50 / 100 = 0.25, which a float holds exactly, so the count
    // at the end can compare with ==.
    auto volume = std::make_shared<std::atomic<uint32_t>>(50);
    auto opened = host->open_output(std::nullopt, 10, volume);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_GT(opened->rate, 0u);
    // Two floats a frame for 10 ms: at 48000 Hz that is 480 frames, so 960 floats.
    const size_t priming = 2 * (size_t(opened->rate) * 10 / 1000);
    // Fewer than the priming: nothing plays.
    std::vector<float> some(priming - 2, 0.5f);
    opened->queue->append_bounded(some, 1 << 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(opened->queue->size(), priming - 2);
    // Two of these complete the priming: priming - 2 + 2002 = priming + 2000 floats must reach the
    // file.
    std::vector<float> rest(2002, 0.5f);
    opened->queue->append_bounded(rest, 1 << 20);
    // Polls for at most 400 * 5 ms = 2 s. The pause after it is needed because an empty queue does
    // not yet mean that the last block is in the file.
    for (int i = 0; i < 400 && opened->queue->size() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The stream goes before its host, and both before the file is read, so that nothing is still
    // writing to it.
    opened->stream.reset();
    host.reset();

    const std::vector<float> out = read_floats(file);
    size_t played = 0, other = 0;
    for (float f : out) {
        if (f == 0.25f) ++played;
        else if (f != 0.0f) ++other;
    }
    EXPECT_EQ(played, priming + 2000);
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(console.count("audio ran dry at "), 1u);
}

TEST(SdlAudio, CappedPrimingSaysSoInOneLine) {
    vl::test::TempDir dir;
    vl::test::EnvGuard driver("SDL_AUDIODRIVER", "disk");
    vl::test::EnvGuard path("SDL_DISKAUDIOFILE", (std::filesystem::path(dir.path()) / "out.raw").string());
    SystemClock clock;
    test::FakeConsole console;
    auto host = make_sdl_audio(clock, console);
    ASSERT_TRUE(host);
    auto opened = host->open_output(std::nullopt, 1000, std::make_shared<std::atomic<uint32_t>>(100));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(console.count("--audio-ms 1000 is more than the 250 ms of sound ever queued: priming with 250 ms\n"), 1u);
    // A named device that is not there: the default plays.
    opened->stream.reset();
    auto named = host->open_output(std::string("No Such Device"), 150, std::make_shared<std::atomic<uint32_t>>(100));
    ASSERT_TRUE(named);
    EXPECT_EQ(console.count("the output device \"No Such Device\" is not there: the default plays\n"), 1u);
}

}  // namespace
}  // namespace vl::game
