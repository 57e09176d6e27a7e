/*
 * Unpacks a texture parameter word and palette base into a Texture whose masks let sample wrap
 * coordinates without branching on the repeat and flip flags.
 */
#include "gfx/texel.hpp"

#include <algorithm>

namespace vl::raster3d {



Texture texture(uint32_t tp, uint32_t pb) {
    Texture tx;
    tx.format = (tp >> 26) & 7;
    tx.image = (tp & 0xFFFF) * 8;
    tx.palette = pb * 16;
    tx.palette4 = pb * 8;
    tx.width = 8 << ((tp >> 20) & 7);
    tx.height = 8 << ((tp >> 23) & 7);
    tx.repeat_s = tp & (1u << 16);
    tx.repeat_t = tp & (1u << 17);
    tx.flip_s = tp & (1u << 18);
    tx.flip_t = tp & (1u << 19);
    tx.transparent0 = tp & (1u << 29);
    auto axis = [](int32_t size, bool repeat, bool flip, uint32_t& mask, uint32_t& mirror) {
        // With size 64, repeat and flip give mask 127 and mirror 64, so coordinate 70 has the
        // mirror bit and becomes 127 - 70 = 57. Without repeat the mask keeps every bit, flip has
        // no effect, and the clamp in wrap does the work.
        mask = !repeat ? ~0u : flip ? uint32_t(2 * size - 1) : uint32_t(size - 1);
        mirror = repeat && flip ? uint32_t(size) : 0;
    };
    axis(tx.width, tx.repeat_s, tx.flip_s, tx.mask_s, tx.mirror_s);
    axis(tx.height, tx.repeat_t, tx.flip_t, tx.mask_t, tx.mirror_t);
    return tx;
}

Texel texel(const TexelMemory& mem, uint32_t teximage_param, uint32_t pltt_base, int32_t s, int32_t t) {
    return sample(mem, texture(teximage_param, pltt_base), s, t);
}

}  // namespace vl::raster3d
