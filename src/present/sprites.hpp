#pragma once
// Sprite replacement: on the GPU road every plain object image of both engines gets a content key, is dumped
// once per key, and is replaced by a mod picture named by that key when there is one. Replacements are
// fitted to the object's size at the resolution and kept in the compositor's sprite pool; the flag lists
// tell the record builder which OAM entries now read from there.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "common/error.hpp"
#include "present/pools.hpp"
#include "present/texcache.hpp"

namespace vl {
class Ram;
}

namespace vl::present {

// Per engine (A, B), per OAM index: 1 where the object is drawn from its replacement.
using SpriteFlags = std::array<std::array<uint8_t, 128>, 2>;

// What the presenter keeps of the replaced sprites from pass to pass.
struct SpriteState {
    // Per sprite pool region (engine x 128 + OAM index): the key of the picture it holds.
    std::array<std::optional<uint64_t>, 256> sprite_slots;
    std::unordered_set<uint64_t> dumped_sprites;
    // Every key looked up on disk, with the mod found (null when there was none).
    std::unordered_map<uint64_t, std::shared_ptr<const texcache::ModImage>> sprite_mods;

    // A renderer attached or dropped: the sprite pool no longer holds what the slots say.
    void forget_slots();
};

// The presenter's settings the pass reads.
struct SpriteSettings {
    uint64_t res = 1;
    const std::optional<std::filesystem::path>& mods_dir;
    const texcache::Dumps* dumps;  // none: no dumps
};

// The content key of an object image: FNV-1a 64 over the width byte, the height byte and the words, each
// low byte first.
uint64_t sprite_key(uint32_t width, uint32_t height, std::span<const uint16_t> words);

// Dumps new object images and sets the flag of every object that has a replacement, uploading it when its
// pool region holds something else. Does nothing (not even a key) when neither folder is set. A failure of
// the pools ends the pass and is returned; the flags set before it stay.
Result<void> replace_sprites(SpriteState& state, const Ram& copy, SlotPools& pools, const SpriteSettings& settings,
                             SpriteFlags& flags);

}  // namespace vl::present
