// The decoder against the fixed-point reference decoder's output for real speech: every sample of
// every frame, with one decoder per stream as the game keeps one per channel.

#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "sound/siren.hpp"
#include "support/siren_builders.hpp"

namespace vl::siren {
namespace {

struct Stream {
    const char* name;
    int frame_length;
    // Must be a multiple of 16, as the test divides it into whole words: 480 bits make 30 words,
    // or 60 bytes, a frame.
    uint32_t bits;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Stream; without it a failure prints the parameter as raw bytes.
void PrintTo(const Stream& s, std::ostream* os) { *os << s.name; }

class SirenReference : public testing::TestWithParam<Stream> {};

TEST_P(SirenReference, DecodesEveryFrameBitForBit) {
    const Stream s = GetParam();
    const auto tables = test::g7221_reference_tables();
    ASSERT_TRUE(tables);
    const auto frames = test::g7221_reference(std::string(s.name) + ".frames");
    const auto pcm = test::g7221_reference(std::string(s.name) + ".pcm");
    const size_t words_per_frame = s.bits / 16;
    // The division drops a partial last frame, so the fixed count below is what catches a
    // truncated file.
    const size_t count = frames.size() / (2 * words_per_frame);
    ASSERT_EQ(count, 350u);
    ASSERT_EQ(pcm.size(), count * size_t(s.frame_length) * 2);

    // Lives outside the loop because each frame overlaps with the one before; frames must be
    // decoded in file order.
    Decoder decoder(tables, s.frame_length);
    std::vector<uint16_t> words(words_per_frame);
    for (size_t f = 0; f < count; ++f) {
        for (size_t w = 0; w < words_per_frame; ++w)
            words[w] = bytes::load16(frames.data() + 2 * (f * words_per_frame + w));
        const Frame out = decoder.decode_frame(words, s.bits);
        ASSERT_FALSE(out.error) << "frame " << f;
        // Checked first so that the sample index stays inside this frame's part of pcm.
        ASSERT_EQ(out.samples.size(), size_t(s.frame_length));
        for (size_t i = 0; i < out.samples.size(); ++i) {
            // The cast restores the sign: 0xFFFF becomes -1.
            const auto want = int16_t(bytes::load16(pcm.data() + 2 * (f * size_t(s.frame_length) + i)));
            ASSERT_EQ(out.samples[i], want) << "frame " << f << " sample " << i;
        }
    }
}

// Each name is both file stem and test suffix, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, SirenReference,
                         testing::Values(Stream{"speech_16k_24kbps", 320, 480}, Stream{"speech_16k_32kbps", 320, 640},
                                         Stream{"speech_32k_24kbps", 640, 480}, Stream{"speech_32k_32kbps", 640, 640},
                                         Stream{"speech_32k_48kbps", 640, 960}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vl::siren
