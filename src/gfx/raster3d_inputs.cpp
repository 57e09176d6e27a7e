/*
 * Takes a snapshot of the 3D registers and texture memory for each draw, so the rasteriser works
 * on flat arrays. layer3d makes a Target and calls its draw, which fills a new DrawInputs through
 * read_inputs and passes it to the draw overload that takes prepared inputs.
 */
#include "gfx/raster3d_inputs.hpp"

#include <algorithm>
#include <memory>

#include "gfx/vram.hpp"
#include "machine/ram.hpp"

namespace vl::raster3d {

void fill_texel_memory(TexelMemory& mem, const Vram& vram) {
    // The buffers may still hold an earlier draw's bytes, and the banks are only ORed in below, so
    // stale bits would survive without this clear.
    std::fill(mem.image.begin(), mem.image.end(), 0);
    std::fill(mem.palette.begin(), mem.palette.end(), 0);
    for (size_t b = 0; b < vram::bank_count; ++b) {
        const Mapping m = vram.mappings[b];
        std::vector<uint8_t>* space = nullptr;
        uint64_t base = 0;
        if (m.tag == Mapping::Tag::TexImage) {
            space = &mem.image;
            base = uint64_t(m.payload) * 0x20000;
        } else if (m.tag == Mapping::Tag::TexPalette) {
            space = &mem.palette;
            base = uint64_t(m.payload) * 0x4000;
        } else {
            continue;
        }
        const std::vector<uint8_t>& bank = vram.banks[b];
        // Keeps the subtraction on the next line from wrapping. Palette unit 5 starts at 0x14000,
        // so a 0x4000-byte bank there ends exactly at the space's 0x18000 bytes.
        if (base >= space->size()) continue;
        const size_t n = std::min<uint64_t>(bank.size(), space->size() - base);
        uint8_t* out = space->data() + base;
        for (size_t i = 0; i < n; ++i) out[i] |= bank[i];
    }
}

Regs3d read_regs(const Ram& ram) {
    Regs3d r;
    r.control = ram.read(0x04000060, 2);
    r.alpha_ref = ram.u8(0x04000340);
    r.clear = ram.read(0x04000350, 4);
    for (uint32_t i = 0; i < 8; ++i) r.edge[i] = uint16_t(ram.read(0x04000330 + 2 * i, 2));
    for (uint32_t i = 0; i < 32; ++i) r.toon[i] = uint16_t(ram.read(0x04000380 + 2 * i, 2));
    return r;
}

void read_inputs(DrawInputs& in, const Ram& ram) {
    in.regs = read_regs(ram);
    fill_texel_memory(in.tex, ram.vram);
}

void Target::draw(const Ram& ram, const Frame& frame) {
    auto in = std::make_unique<DrawInputs>();
    read_inputs(*in, ram);
    draw(*in, frame);
}

std::vector<uint16_t> layer3d(const Ram& ram) {
    Target target = Target::band(256, 0, 192, RenderOptions{.outline = 1});
    target.draw(ram, ram.gx.frame);
    return target.layer();
}

}  // namespace vl::raster3d
