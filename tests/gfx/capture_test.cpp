// Display capture: every mode, size and source, the destination and source offsets with their wrap, and
// the control register's hand-back.

#include <gtest/gtest.h>

#include "gfx/capture.hpp"
#include "gfx/ppu_compose.hpp"
#include "machine/ram.hpp"
#include "support/ppu_scene.hpp"

namespace vl::ppu {
namespace {

using test::rgb5;

constexpr uint32_t request = 0x80000000u;
constexpr uint32_t size_bits(uint32_t s) { return s << 20; }
constexpr uint32_t mode_bits(uint32_t m) { return m << 29; }
constexpr uint32_t dst_bank(uint32_t b) { return b << 16; }
constexpr uint32_t dst_offset(uint32_t o) { return o << 18; }
constexpr uint32_t src_b_offset(uint32_t o) { return o << 26; }
constexpr uint32_t source_3d = 1u << 24;

class Capture : public ::testing::Test {
protected:
    Ram ram;
    test::PpuScene scene{ram};
    void SetUp() override {
        // Engine A shows its backdrop; source B is bank D (display control bits 18-19 = 3).
        scene.bg_palette(Engine::A, 0, backdrop).dispcnt(Engine::A, 0x10000 | 3u << 18);
        for (uint32_t i = 0; i < 0x10000; i++) scene.bank16(3, 2 * i, uint16_t(i | 0x8000));
    }
    static constexpr uint16_t backdrop = rgb5(1, 2, 3);
    uint16_t bank16(int bank, uint32_t off) const {
        return uint16_t(ram.vram.banks[size_t(bank)][off] | ram.vram.banks[size_t(bank)][off + 1] << 8);
    }
};

TEST_F(Capture, SizesPackRowsByTheCaptureWidthAndWrapInTheBank) {
    struct Case {
        uint32_t size, width, height;
    };
    for (const Case c : {Case{0, 128, 128}, Case{1, 256, 64}, Case{2, 256, 128}, Case{3, 256, 192}}) {
        for (uint32_t dst : {0u, 3u}) {
            const CaptureImage img = capture_image(ram, mode_bits(1) | size_bits(c.size) | dst_bank(2) | dst_offset(dst), {});
            EXPECT_EQ(img.bank, 2u);
            ASSERT_EQ(img.writes.size(), size_t(c.width) * c.height);
            // Row r, column c goes to dst + (r x width + c) x 2 within the bank's first 128 KiB; source B is
            // read with rows of 256 pixels.
            for (uint32_t r : {0u, 1u, c.height - 1}) {
                for (uint32_t col : {0u, c.width - 1}) {
                    const CaptureWrite& w = img.writes[size_t(r) * c.width + col];
                    EXPECT_EQ(w.offset, (dst * 0x8000 + (r * c.width + col) * 2) & 0x1FFFE) << c.size << "/" << dst;
                    EXPECT_EQ(w.value, uint16_t((r * 256 + col) | 0x8000)) << c.size << "/" << dst;
                }
            }
        }
    }
    // 256 x 192 from offset 0x18000: the first 0x8000 bytes fill the bank's end, the rest start again at 0.
    const CaptureImage img = capture_image(ram, mode_bits(1) | size_bits(3) | dst_offset(3), {});
    EXPECT_EQ(img.writes[0x3FFF].offset, 0x1FFFEu);
    EXPECT_EQ(img.writes[0x4000].offset, 0u);
}

TEST_F(Capture, SourceBOffsetWrapsAt128KiB) {
    const CaptureImage img = capture_image(ram, mode_bits(1) | size_bits(3) | src_b_offset(3), {});
    EXPECT_EQ(img.writes[0].value, uint16_t(0x18000 / 2) | 0x8000);
    // Row 64 reads byte 0x18000 + 64 x 512 = 0x20000, which wraps to 0.
    EXPECT_EQ(img.writes[64 * 256].value, 0x8000);
}

TEST_F(Capture, ModesPickOrBlendTheSources) {
    const std::vector<uint16_t> layer = test::layer3d_rect(0, 0, 1, 1, rgb5(31, 31, 31));
    const auto first = [&](uint32_t control, std::span<const uint16_t> l) {
        return capture_image(ram, control | size_bits(0), l).writes[0].value;
    };
    const auto second = [&](uint32_t control, std::span<const uint16_t> l) {
        return capture_image(ram, control | size_bits(0), l).writes[1].value;
    };
    scene.bank16(3, 0, rgb5(31, 31, 31) | 0x8000).bank16(3, 2, rgb5(4, 4, 4));  // pixel 1 without bit 15
    // Mode 0, graphics: bit 15 set on every pixel.
    EXPECT_EQ(first(mode_bits(0), {}), backdrop | 0x8000);
    // Mode 0, 3D: the layer unchanged (bit 15 only where drawn), zeros without a layer.
    EXPECT_EQ(first(mode_bits(0) | source_3d, layer), 0xFFFF);
    EXPECT_EQ(second(mode_bits(0) | source_3d, layer), 0);
    EXPECT_EQ(first(mode_bits(0) | source_3d, {}), 0);
    // Mode 1: source B unchanged, bit 15 included.
    EXPECT_EQ(first(mode_bits(1), {}), rgb5(31, 31, 31) | 0x8000);
    EXPECT_EQ(second(mode_bits(1), {}), rgb5(4, 4, 4));
    // Blend: 16 + 16 over two whites stays white; EVA over 16 counts as 16.
    EXPECT_EQ(first(mode_bits(2) | source_3d | 16 | 16 << 8, layer), 0xFFFF);
    EXPECT_EQ(first(mode_bits(3) | source_3d | 31 | 0 << 8, layer), 0xFFFF);
    EXPECT_EQ(first(mode_bits(2) | source_3d | 8 | 8 << 8, layer), rgb5(31, 31, 31) | 0x8000);
    EXPECT_EQ(first(mode_bits(2) | source_3d | 8 | 4 << 8, layer), rgb5(23, 23, 23) | 0x8000);
    // A source without bit 15 has weight 0: here the 3D layer has nothing at pixel 1 and B lacks bit 15.
    EXPECT_EQ(second(mode_bits(2) | source_3d | 16 | 16 << 8, layer), 0);
    // Only A drawn: B (bit 15 clear) weighs nothing.
    scene.bank16(3, 0, rgb5(31, 0, 0));
    EXPECT_EQ(first(mode_bits(2) | source_3d | 8 | 16 << 8, layer), rgb5(15, 15, 15) | 0x8000);
}

TEST_F(Capture, CaptureWritesTheBankAndHandsTheRegisterBack) {
    // Nothing requested: nothing changes, the register included.
    const uint32_t control = mode_bits(0) | size_bits(1) | dst_bank(1) | dst_offset(1);
    scene.write32(capture_control, control);
    const std::vector<uint8_t> before = ram.vram.banks[1];
    capture(ram, {});
    EXPECT_EQ(ram.vram.banks[1], before);
    EXPECT_EQ(ram.read(capture_control, 4), control);

    scene.write32(capture_control, control | request);
    capture(ram, {});
    EXPECT_EQ(ram.read(capture_control, 4), control);  // bit 31 cleared, the rest unchanged
    EXPECT_EQ(bank16(1, 0x8000), backdrop | 0x8000);
    EXPECT_EQ(bank16(1, 0x8000 + 256 * 64 * 2 - 2), backdrop | 0x8000);
    EXPECT_EQ(bank16(1, 0x8000 + 256 * 64 * 2), 0);  // past the 256 x 64 picture
    EXPECT_EQ(bank16(1, 0x7FFE), 0);
}

}  // namespace
}  // namespace vl::ppu
