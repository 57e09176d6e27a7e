/*
 * Turns scene descriptions into writes of registers, palettes, tiles, maps and object entries in
 * the machine's memory. Most builders compute an address for the engine and pass it to write16 or
 * write32, and each returns the scene so that calls chain. On this hardware a VRAM address reaches
 * a bank only once its control byte maps it, so banks are set before tiles and maps; bank16 goes
 * to a bank's buffer directly.
 */
#include "support/ppu_scene.hpp"

#include "machine/ram.hpp"

namespace vl::test {

uint16_t Obj::attr0() const {
    // Keeps the low 8 bits, so a negative line wraps: -8 becomes 0xF8.
    uint32_t v = uint32_t(y) & 0xFF;
    if (affine) v |= 0x100;
    // One bit with two meanings: double size for an affine object, hidden for any other. Setting
    // hidden on an affine object therefore doubles its area instead of hiding it.
    if (double_size || hidden) v |= 0x200;
    v |= (mode & 3) << 10;
    if (colours256) v |= 0x2000;
    v |= (shape & 3) << 14;
    return uint16_t(v);
}

uint16_t Obj::attr1() const {
    uint32_t v = uint32_t(x) & 0x1FF;
    // The affine group takes bits 9-13, which include the two flip bits, so flips are ignored for
    // affine objects.
    if (affine) {
        v |= (group & 31) << 9;
    } else {
        if (flip_x) v |= 0x1000;
        if (flip_y) v |= 0x2000;
    }
    v |= (size & 3) << 14;
    return uint16_t(v);
}

uint16_t Obj::attr2() const { return uint16_t((tile & 0x3FF) | (priority & 3) << 10 | (palette & 15) << 12); }

PpuScene& PpuScene::bank(int bank, uint8_t control) {
    // The registers of banks 0-6 are consecutive, but 0x04000247 is not a bank control, so bank 7
    // goes to 0x04000248.
    ram_.write(bank < 7 ? 0x04000240 + uint32_t(bank) : 0x04000241 + uint32_t(bank), control, 1);
    return *this;
}

PpuScene& PpuScene::standard_banks() {
    return bank(0, bank_control(1)).bank(1, bank_control(2)).bank(2, bank_control(4)).bank(3, bank_control(4));
}

PpuScene& PpuScene::write16(uint32_t addr, uint16_t v) {
    ram_.write(addr, v, 2);
    return *this;
}

PpuScene& PpuScene::write32(uint32_t addr, uint32_t v) {
    ram_.write(addr, v, 4);
    return *this;
}

PpuScene& PpuScene::bytes(uint32_t addr, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); i++) ram_.set_u8(addr + uint32_t(i), data[i]);
    return *this;
}

PpuScene& PpuScene::bank16(int bank, uint32_t offset, uint16_t v) {
    auto& b = ram_.vram.banks[size_t(bank)];
    b.at(offset) = uint8_t(v);
    b.at(offset + 1) = uint8_t(v >> 8);
    return *this;
}

PpuScene& PpuScene::scroll(Engine e, int n, uint16_t x, uint16_t y) {
    return write16(reg_base(e) + 0x10 + 4 * uint32_t(n), x).write16(reg_base(e) + 0x12 + 4 * uint32_t(n), y);
}

PpuScene& PpuScene::affine(Engine e, int n, int16_t pa, int16_t pb, int16_t pc, int16_t pd, int32_t x, int32_t y) {
    // Only BGs 2 and 3 have these registers, so n must be 2 or 3; BG 3's start at 0x30.
    const uint32_t p = reg_base(e) + 0x20 + uint32_t(n - 2) * 0x10;
    write16(p, uint16_t(pa)).write16(p + 2, uint16_t(pb)).write16(p + 4, uint16_t(pc)).write16(p + 6, uint16_t(pd));
    return write32(p + 8, uint32_t(x)).write32(p + 12, uint32_t(y));
}

PpuScene& PpuScene::bg_palette(Engine e, int index, uint16_t colour) {
    return write16((e == Engine::A ? 0x05000000 : 0x05000400) + 2 * uint32_t(index), colour);
}

PpuScene& PpuScene::obj_palette(Engine e, int index, uint16_t colour) {
    return write16((e == Engine::A ? 0x05000200 : 0x05000600) + 2 * uint32_t(index), colour);
}

PpuScene& PpuScene::solid_tile4(uint32_t addr, uint8_t index) {
    return tile4(addr, [&](int, int) { return index; });
}

PpuScene& PpuScene::solid_tile8(uint32_t addr, uint8_t index) {
    return tile8(addr, [&](int, int) { return index; });
}

PpuScene& PpuScene::text_entry(uint32_t screen, uint32_t width_tiles, uint32_t tx, uint32_t ty, uint16_t entry) {
    // A map 64 tiles wide puts the lower half two blocks on, a map 32 wide one block on: tile (40,
    // 40) of a 64-wide map is in block 3. In block 1, tile (40, 3) lies at 0x800 + 3 * 64 + 8 * 2
    // = 0x8D0.
    const uint32_t block = width_tiles == 64 ? (tx >> 5) + (ty >> 5) * 2 : (tx >> 5) + (ty >> 5);
    return write16(screen + block * 0x800 + (ty & 31) * 64 + (tx & 31) * 2, entry);
}

PpuScene& PpuScene::text_fill(uint32_t screen, uint32_t w, uint32_t h, uint16_t entry) {
    for (uint32_t ty = 0; ty < h; ty++)
        for (uint32_t tx = 0; tx < w; tx++) text_entry(screen, w, tx, ty, entry);
    return *this;
}

PpuScene& PpuScene::object(Engine e, int index, const Obj& o) {
    const uint32_t base = (e == Engine::A ? 0x07000000 : 0x07000400) + 8 * uint32_t(index);
    // Writes three of the entry's four halfwords; the last belongs to the affine parameters and
    // keeps its value.
    return write16(base, o.attr0()).write16(base + 2, o.attr1()).write16(base + 4, o.attr2());
}

PpuScene& PpuScene::obj_affine(Engine e, int group, int16_t pa, int16_t pb, int16_t pc, int16_t pd) {
    // A group is spread over the last halfwords of four object entries: pa of group 1 is at 0x26,
    // inside object 4.
    const uint32_t base = (e == Engine::A ? 0x07000000 : 0x07000400) + 32 * uint32_t(group);
    return write16(base + 0x06, uint16_t(pa))
        .write16(base + 0x0E, uint16_t(pb))
        .write16(base + 0x16, uint16_t(pc))
        .write16(base + 0x1E, uint16_t(pd));
}

PpuScene& PpuScene::window(Engine e, int w, uint8_t x1, uint8_t x2, uint8_t y1, uint8_t y2) {
    const uint32_t base = reg_base(e);
    // The start goes in the high byte: columns 16 to 240 give 0x10F0.
    write16(base + 0x40 + 2 * uint32_t(w), uint16_t(x1 << 8 | x2));
    return write16(base + 0x44 + 2 * uint32_t(w), uint16_t(y1 << 8 | y2));
}

PpuScene& PpuScene::blend(Engine e, uint16_t control, uint16_t alpha, uint16_t evy) {
    const uint32_t base = reg_base(e);
    return write16(base + 0x50, control).write16(base + 0x52, alpha).write16(base + 0x54, evy);
}

// The rectangle is not clipped, so it must lie within the screen. Its end column and line are
// exclusive, and an end at or before the start draws nothing.
std::vector<uint16_t> layer3d_rect(int x0, int y0, int x1, int y1, uint16_t colour) {
    std::vector<uint16_t> layer(ppu::screen_pixels, 0);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) layer[size_t(y) * ppu::screen_width + size_t(x)] = uint16_t(colour | 0x8000);
    return layer;
}

}  // namespace vl::test
