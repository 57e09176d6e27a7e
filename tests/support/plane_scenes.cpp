/*
 * Gives one BG its palette, solid tiles, map and control register so that its plane shows a chosen
 * number of colours.
 */
#include "support/plane_scenes.hpp"

namespace vl::test {

void colour_plane(PpuScene& scene, Engine engine, int bg, uint32_t colours, uint32_t shift, uint32_t size) {
    const uint32_t base = PpuScene::bg_vram(engine);
    // Screen blocks 4n to 4n + 3 (8 KiB, enough for 512 x 512) and character block 2 + n (256 tiles of 64 bytes).
    const uint32_t screen_block = uint32_t(bg) * 4, char_block = 2 + uint32_t(bg);
    // Entry 0 is left out because colour index 0 is transparent in a BG tile.
    for (uint32_t i = 1; i < 256; i++) scene.bg_palette(engine, int(i), plane_colour(i));
    for (uint32_t t = 0; t < colours; t++) scene.solid_tile8(base + char_block * 0x4000 + t * 64, uint8_t(t + 1));
    const uint32_t wt = (size & 1) ? 64 : 32, ht = (size & 2) ? 64 : 32;
    for (uint32_t ty = 0; ty < ht; ty++)
        for (uint32_t tx = 0; tx < wt; tx++)
            scene.text_entry(base + screen_block * 0x800, wt, tx, ty, uint16_t((tx + ty * wt + shift) % colours));
    // 0x80 selects 256 colours. BG 1 at size 0 gives 0x0C | 0x80 | 0x400 = 0x48C.
    scene.bg_control(engine, bg, uint16_t(char_block << 2 | 0x80 | screen_block << 8 | (size & 3) << 14));
}

}  // namespace vl::test
