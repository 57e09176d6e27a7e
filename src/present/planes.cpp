/*
 * Walks the four BGs of both engines and decides which are shown from an enhanced picture. A plane
 * has to fit its slot, carry the key the last updating call saw, and have a mod or enough colours.
 * Its picture then comes from the cache or is made, and is uploaded unless the slot already holds
 * it. PlaneState carries the keys, pictures and mod answers between calls, so an updating call has
 * to see a plane before any call can enhance it.
 */
#include "present/planes.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "common/digest.hpp"
#include "gfx/ppu_planes.hpp"
#include "present/texcache.hpp"

namespace vl::present {

namespace {

constexpr std::string_view kind = "planes";
// The log judges size against the full plane slot, whatever the device gives.
constexpr uint32_t full_slot_pixels = 0x40000;

bool log_on() { return std::getenv("VL_PLANE_LOG") != nullptr; }

// The description of one BG for the log: its kind, and for a plane its colour count and what becomes of it.
std::string describe(const Ram& copy, ppu::Engine engine, int bg, const std::optional<ppu::Plane>& plane) {
    std::string text = ppu::bg_kind(copy, engine, bg);
    if (!plane) {
        if (text != "off") text += " (not enhanced)";
        return text;
    }
    const uint32_t n = opaque_colours(plane->colours);
    // Size is tested first, so a plane that is too large is reported as such however many colours
    // it has.
    const char* suffix = uint64_t(plane->width) * plane->height > full_slot_pixels ? " (too large: not enhanced)"
                         : n >= photo_colours                                      ? " (photo-like: enhanced)"
                                                                                   : " (not photo-like: mods only)";
    return fmt::format("{}, {} colours{}", text, n, suffix);
}

}  // namespace

// Pixels beyond the end of words become transparent black, so a short span still fills the whole
// image.
texcache::Image rgb555_image(uint32_t w, uint32_t h, std::span<const uint16_t> words) {
    texcache::Image img = texcache::Image::unfilled(w, h);
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        const uint16_t v = i < words.size() ? words[i] : 0;
        img.pixels[i] = {float(v & 31) / 31.0f, float((v >> 5) & 31) / 31.0f, float((v >> 10) & 31) / 31.0f,
                         (v & 0x8000) ? 1.0f : 0.0f};
    }
    return img;
}

// The slots are forgotten along with the pictures. Otherwise a matching key in plane_in_slot would
// skip the upload and the old picture would stay on screen.
void PlaneState::new_params() {
    forget_slots();
    plane_cache.clear();
}

// The cached pictures stay, so the next pass can upload them again without making them.
void PlaneState::forget_slots() { plane_in_slot.fill(std::nullopt); }

uint64_t plane_key(uint32_t width, std::span<const uint16_t> words) {
    // The width is hashed first, so the same words in another shape get another key. Bytes are
    // split by hand to give the same key on any byte order.
    const uint8_t w[4] = {uint8_t(width), uint8_t(width >> 8), uint8_t(width >> 16), uint8_t(width >> 24)};
    uint64_t h = fnv1a64(w);
    for (uint16_t v : words) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        // The hash so far is the start value for the next word, which chains all words into one
        // hash.
        h = fnv1a64(b, h);
    }
    return h;
}

uint32_t opaque_colours(std::span<const uint16_t> words, uint32_t limit) {
    // One bit for each of the 32768 colours, 4 KiB in all. Colour 65 is bit 1 of word 1.
    std::array<uint64_t, 0x8000 / 64> seen{};
    uint32_t n = 0;
    for (uint16_t v : words) {
        if (!(v & 0x8000)) continue;
        const uint32_t c = v & 0x7FFF;
        uint64_t& bits = seen[c >> 6];
        const uint64_t bit = uint64_t(1) << (c & 63);
        if (bits & bit) continue;
        bits |= bit;
        if (++n >= limit) break;
    }
    return n;
}

Result<PlaneSlots> enhanced_planes(PlaneState& state, const Ram& copy, SlotPools& pools, bool updating,
                                   const PlaneSettings& settings, SlotWidths& slot_cw) {
    PlaneSlots result{};
    const uint32_t s = uint32_t(settings.res);
    // A failure here returns before any of the state has changed.
    if (auto made = pools.compositor(s); !made) return std::unexpected(made.error());
    const uint64_t slot_pixels = pools.plane_slot_pixels();

    for (uint32_t e = 0; e < 2; ++e) {
        const ppu::Engine engine = e == 0 ? ppu::Engine::A : ppu::Engine::B;
        for (int bg = 0; bg < 4; ++bg) {
            const size_t slot = e * 4 + uint32_t(bg);
            const std::optional<ppu::Plane> plane = ppu::plane(copy, engine, bg);

            if (updating && log_on()) {
                std::string text = describe(copy, engine, bg, plane);
                // Only a changed description is printed, so a steady screen does not repeat its
                // lines at every redraw.
                if (text != state.plane_log[slot] && text != "off" && text != "3D (not enhanced)") {
                    settings.log(fmt::format("engine {} BG {}: {}\n", e == 0 ? 'A' : 'B', bg, text));
                    state.plane_log[slot] = std::move(text);
                }
            }

            if (!plane || uint64_t(plane->width) * plane->height > slot_pixels) {
                // Forgetting the key makes a plane that goes away and returns unchanged wait for
                // one more redraw before it is enhanced.
                if (updating) state.plane_seen[slot].reset();
                continue;
            }
            const uint32_t w = plane->width, h = plane->height;
            const uint64_t key = plane_key(w, plane->colours);

            // Only a plane that the last redraw saw with the same key is enhanced: scrolling text and
            // animated tiles stay at the console's resolution until they hold still.
            const std::optional<uint64_t> old = state.plane_seen[slot];
            // The old key is read before it is replaced, or every plane would seem to hold still.
            // A capture compares with the redraw's key and leaves it in place.
            if (updating) state.plane_seen[slot] = key;
            if (old != key) continue;

            std::optional<std::string> name;
            if (const auto refs = ppu::plane_refs(copy, engine, bg))
                name = assetindex::plane_name(settings.names, refs->first, refs->second);

            // insert reports true only the first time a key comes, so a plane is dumped at most
            // once.
            if (state.dumped_planes.insert(key).second && settings.dumps)
                settings.dumps->dump(kind, key, name, rgb555_image(w, h, plane->colours));

            // The answer is kept per key, so the mod folder is not searched again at each pass.
            auto has = state.plane_has_mod.find(key);
            if (has == state.plane_has_mod.end()) {
                const bool found = settings.mods_dir && texcache::has_mod(*settings.mods_dir, kind, key, name);
                has = state.plane_has_mod.emplace(key, found).first;
            }
            // Planes of few colours are drawn art that an upscale would only blur: mods alone replace them.
            if (!has->second && opaque_colours(plane->colours, photo_colours) < photo_colours) continue;

            if (state.plane_in_slot[slot] != key) {
                if (log_on()) {
                    const std::optional<uint64_t> was = state.plane_in_slot[slot];
                    settings.log(fmt::format("plane engine {} BG {}: {}x{} key {:016x} (was {})\n", e, bg, w, h, key,
                                             was ? fmt::format("Some(\"{:016x}\")", *was) : std::string("None")));
                }
                // Emptied before the lookup, because clearing afterwards would destroy the entry
                // that picture refers to. The test is made before the insertion, so the map can
                // reach 33 entries.
                if (state.plane_cache.size() > plane_cache_limit) state.plane_cache.clear();
                PlanePicture& picture = state.plane_cache[{key, settings.res}];
                if (!picture) {
                    std::optional<texcache::ModImage> mod;
                    if (settings.mods_dir) mod = texcache::load_mod(*settings.mods_dir, kind, key, name);
                    // If no mod is loaded, the upscale takes its place. Either way the picture is
                    // w x s by h x s pixels.
                    picture = std::make_shared<const std::vector<uint32_t>>(
                        mod ? texcache::resample_rgb555(mod->width, mod->height, mod->rgba, w * s, h * s)
                            : texcache::upscale_plane(w, h, plane->colours, s, settings.params.bg_sharpness,
                                                      settings.params.bg_denoise));
                }
                // The slot is recorded only after the upload succeeds. After a failure the picture
                // is still cached, so the next call uploads it without making it again.
                if (auto put = pools.put_slot(s, first_plane_slot + uint32_t(slot), *picture); !put)
                    return std::unexpected(put.error());
                state.plane_in_slot[slot] = key;
                // The plane's own width, not the enlarged one.
                slot_cw[first_plane_slot + slot] = w;
            }
            // Also reached when the slot already held the picture. BGs skipped above stay empty in
            // the result.
            result[e][size_t(bg)] = first_plane_slot + uint32_t(slot);
        }
    }
    return result;
}

}  // namespace vl::present
