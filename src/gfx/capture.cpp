/*
 * Turns the capture control register into pixel writes in two steps. capture_image picks the
 * sources, blends them if asked and lists the resulting writes without touching memory; capture
 * then applies that list to the bank and clears the pending bit. Because the list is complete
 * before the first write, a capture whose source B lies in its own destination bank still reads
 * the old pixels.
 */
#include "gfx/capture.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "gfx/ppu_compose.hpp"
#include "machine/ram.hpp"

namespace vl::ppu {

namespace {

// Wraps an offset inside 128 KB and keeps it even: 0x20000 becomes 0, so a capture running past
// the end of a bank continues at its start.
constexpr uint32_t bank_window = 0x1FFFE;

}  // namespace

std::pair<uint32_t, uint32_t> capture_size(uint32_t control) {
    static constexpr uint32_t widths[4] = {128, 256, 256, 256}, heights[4] = {128, 64, 128, 192};
    const uint32_t size = (control >> 20) & 3;
    return {widths[size], heights[size]};
}

uint16_t capture_blend(uint16_t a, uint32_t eva, uint16_t b, uint32_t evb) {
    const uint32_t ka = (a & 0x8000) ? eva : 0;
    const uint32_t kb = (b & 0x8000) ? evb : 0;
    uint32_t out = 0;
    for (uint32_t shift : {0u, 5u, 10u}) {
        const uint32_t ca = (a >> shift) & 31, cb = (b >> shift) & 31;
        // The clamp matters because both weights can be 16: channels 31 and 31 give 992 >> 4 = 62,
        // stored as 31. With weights 8 and 8 the result is exactly 31.
        out |= std::min((ca * ka + cb * kb) >> 4, 31u) << shift;
    }
    if ((a | b) & 0x8000) out |= 0x8000;
    return uint16_t(out);
}

CaptureImage capture_image(const Ram& ram, uint32_t control, std::span<const uint16_t> layer3d) {
    if (!layer3d.empty() && layer3d.size() < screen_pixels) broken_invariant("ppu: a 3D layer must be 256 x 192");
    const uint32_t eva = std::min(control & 31u, 16u);
    const uint32_t evb = std::min((control >> 8) & 31u, 16u);
    const auto [w, h] = capture_size(control);
    const uint32_t mode = (control >> 29) & 3;
    const uint32_t dst = ((control >> 18) & 3) * 0x8000;
    const uint32_t src_b = ((control >> 26) & 3) * 0x8000;

    // Source A is only composed when the mode reads it.
    std::vector<uint16_t> a;
    if (mode != 1) {
        if (!(control & (1u << 24))) {
            a = graphics_at(ram, Engine::A, layer3d);
            // Bit 15 marks the pixel as present; without it capture_blend would give source A
            // weight 0.
            for (uint16_t& p : a) p |= 0x8000;
        } else if (!layer3d.empty()) {
            a.assign(layer3d.begin(), layer3d.begin() + screen_pixels);
        } else {
            a.assign(screen_pixels, 0);
        }
    }
    // The bank for source B comes from bits 18-19 of the display control register, not from the
    // capture control value.
    const std::vector<uint8_t>& bank_b = ram.vram.banks[(ram.read(0x04000000, 4) >> 18) & 3];
    const auto b_at = [&](uint32_t r, uint32_t c) {
        const uint32_t off = (src_b + r * 512 + c * 2) & bank_window;
        return off + 1 < bank_b.size() ? uint16_t(bank_b[off] | bank_b[off + 1] << 8) : uint16_t(0);
    };

    CaptureImage img;
    img.bank = (control >> 16) & 3;
    img.writes.reserve(size_t(w) * h);
    for (uint32_t r = 0; r < h; r++) {
        for (uint32_t c = 0; c < w; c++) {
            uint16_t v = 0;
            switch (mode) {
            case 0: v = a[size_t(r) * screen_width + c]; break;
            case 1: v = b_at(r, c); break;
            default: v = capture_blend(a[size_t(r) * screen_width + c], eva, b_at(r, c), evb); break;
            }
            // Output rows are packed at the capture's own width, so at 128 pixels row 1 starts 256
            // bytes in, while source B above steps 512 bytes per row at either width.
            img.writes.push_back({(dst + r * w * 2 + c * 2) & bank_window, v});
        }
    }
    return img;
}

void capture(Ram& ram, std::span<const uint16_t> layer3d) {
    const uint32_t control = ram.read(capture_control, 4);
    if (!(control & 0x80000000u)) return;
    const CaptureImage img = capture_image(ram, control, layer3d);
    std::vector<uint8_t>& bank = ram.vram.banks[img.bank];
    for (const CaptureWrite& w : img.writes) {
        if (w.offset + 1 >= bank.size()) broken_invariant("ppu: a capture write lies outside its bank");
        bank[w.offset] = uint8_t(w.value);
        bank[w.offset + 1] = uint8_t(w.value >> 8);
    }
    ram.write(capture_control, control & 0x7FFFFFFFu, 4);
}

}  // namespace vl::ppu
