/*
 * Gives each object image of both engines a hash of its size and colours, looks for a mod picture
 * under that hash and uploads it to the sprite pool, scaled to the resolution. SpriteState carries
 * results between passes: a key is looked up on disk once, and an upload is skipped while the slot
 * still holds the same key. That skip is right only if the slots are forgotten whenever the pool's
 * contents are lost.
 */
#include "present/sprites.hpp"

#include "common/digest.hpp"
#include "gfx/ppu_planes.hpp"
#include "present/fsr.hpp"
#include "present/planes.hpp"

namespace vl::present {

namespace {
constexpr std::string_view kind = "sprites";
}  // namespace

// The loaded mods stay, so the next pass can upload them again without reading the disk.
void SpriteState::forget_slots() { sprite_slots.fill(std::nullopt); }

uint64_t sprite_key(uint32_t width, uint32_t height, std::span<const uint16_t> words) {
    // The size is hashed first so that an 8x16 and a 16x8 image with the same words get different
    // keys.
    const uint8_t size[2] = {uint8_t(width), uint8_t(height)};
    uint64_t h = fnv1a64(size);
    for (uint16_t v : words) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        h = fnv1a64(b, h);
    }
    return h;
}

Result<void> replace_sprites(SpriteState& state, const Ram& copy, SlotPools& pools, const SpriteSettings& settings,
                             SpriteFlags& flags) {
    if (!settings.mods_dir && !settings.dumps) return {};
    const uint32_t s = uint32_t(settings.res);
    bool pools_made = false;
    for (uint32_t e = 0; e < 2; ++e) {
        for (const ppu::SpriteImage& img : ppu::obj_images(copy, e == 0 ? ppu::Engine::A : ppu::Engine::B)) {
            if (img.oam >= 128) continue;
            const uint64_t key = sprite_key(img.width, img.height, img.colours);

            if (state.dumped_sprites.insert(key).second && settings.dumps)
                settings.dumps->dump(kind, key, std::nullopt, rgb555_image(img.width, img.height, img.colours));

            auto found = state.sprite_mods.find(key);
            if (found == state.sprite_mods.end()) {
                std::shared_ptr<const texcache::ModImage> mod;
                if (settings.mods_dir) {
                    if (auto m = texcache::load_mod(*settings.mods_dir, kind, key, std::nullopt))
                        mod = std::make_shared<const texcache::ModImage>(std::move(*m));
                }
                found = state.sprite_mods.emplace(key, std::move(mod)).first;
            }
            const texcache::ModImage* mod = found->second.get();
            if (!mod) continue;

            // Engine B's slots start at 128, so its OAM entry 5 is slot 133.
            const size_t slot = e * 128 + img.oam;
            if (state.sprite_slots[slot] != key) {
                // The compositor is requested at most once per pass, and not at all when nothing
                // needs uploading.
                if (!pools_made) {
                    if (auto made = pools.compositor(s); !made) return std::unexpected(made.error());
                    pools_made = true;
                }
                const std::vector<uint32_t> picture =
                    texcache::resample_rgb555(mod->width, mod->height, mod->rgba, img.width * s, img.height * s);
                if (auto put = pools.put_sprite(s, e, img.oam, img.width, picture); !put)
                    return std::unexpected(put.error());
                // Recorded only after the upload succeeded, so a failed one is tried again on the
                // next pass.
                state.sprite_slots[slot] = key;
            }
            flags[e][img.oam] = 1;
        }
    }
    return {};
}

}  // namespace vl::present
