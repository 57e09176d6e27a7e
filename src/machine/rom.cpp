/*
 * Loads the unpacked program from the engine folder, guided by memory_map.json. Rom::open insists
 * on the map, the static image and its base, and fails without them. Overlays are optional piece
 * by piece: each "ov" key yields facts, and an image only when its base and file are both there.
 * The JSON helpers pass null or nullopt along, so a missing or wrongly typed member needs no
 * separate check at each step.
 */
#include "machine/rom.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/json_text.hpp"

namespace vl {
namespace {

using nlohmann::json;

// The overlay id of a memory-map key: "ov" then a decimal number with an optional leading '+',
// fitting in 32 bits. Anything else is not an overlay key.
std::optional<uint32_t> overlay_id(std::string_view key) {
    if (!key.starts_with("ov")) return std::nullopt;
    std::string_view digits = key.substr(2);
    // from_chars does not accept a leading '+', so it is removed by hand.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint32_t id = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The whole key must be used up: "ov12a" stops early and "ov4294967296" overflows, and both
    // are rejected.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

// A JSON value that is a non-negative integer, as its low 32 bits.
std::optional<uint32_t> non_negative(const json* v) {
    // Accepts null so that a member lookup can be passed straight in. Negative numbers, fractions
    // and strings give nullopt.
    if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
    return uint32_t(v->get<uint64_t>());
}

// The pointer refers into obj and is valid only while that document lives. A value that is not an
// object counts as lacking the member.
const json* member(const json& obj, const char* name) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

}  // namespace

void Rom::outside(uint32_t addr) { broken_invariant(fmt::format("address {:#x} outside the static image", addr)); }

Result<Rom> Rom::open(const std::filesystem::path& root) {
    const auto engine = root / "engine";
    auto map_bytes = files::read(engine / "memory_map.json");
    if (!map_bytes) return fail(fmt::format("memory_map.json: {}", map_bytes.error().message), Error::Kind::Io);

    auto parsed = json_text::parse(*map_bytes);
    if (!parsed) return fail(parsed.error().message, Error::Kind::Damaged);
    const json& map = *parsed;

    auto image = files::read(engine / "static.bin");
    if (!image) return fail(fmt::format("static.bin: {}", image.error().message), Error::Kind::Io);

    const json* stat = member(map, "static");
    const auto base = stat ? non_negative(member(*stat, "base")) : std::nullopt;
    if (!base) return fail("memory_map: static.base", Error::Kind::Damaged);

    Rom rom;
    rom.static_image = std::move(*image);
    rom.root = root;
    rom.static_base = *base;

    for (const auto& [key, value] : map.items()) {
        const auto id = overlay_id(key);
        if (!id) continue;
        const auto ov_base = non_negative(member(value, "base"));
        if (ov_base) {
            // The file name uses the key as written, not the parsed id: "ov07" reads ov07.bin and
            // is stored under 7. An unreadable file leaves the overlay without an image, not the
            // open failed.
            if (auto bytes = files::read(engine / (key + ".bin")))
                rom.overlays[*id] = OverlayImage{*ov_base, std::move(*bytes)};
        }
        OverlayFacts facts;
        facts.bss = non_negative(member(value, "bss")).value_or(0);
        if (const json* sinit = member(value, "sinit"); sinit && sinit->is_array()) {
            if (sinit->size() > 0) facts.sinit_start = non_negative(&(*sinit)[0]).value_or(0);
            if (sinit->size() > 1) facts.sinit_end = non_negative(&(*sinit)[1]).value_or(0);
        }
        // Stored even when no image was, so an id in overlay_facts may be absent from overlays.
        rom.overlay_facts[*id] = facts;
    }
    return rom;
}

}  // namespace vl
