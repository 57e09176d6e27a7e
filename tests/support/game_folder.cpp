/*
 * Writes a game folder to disk piece by piece, with each call taking effect at once. Image calls
 * update the in-memory memory map, write the binary and then rewrite the whole map file, so disk
 * and memory agree after each one. All file writes go through one helper that reports problems as
 * test failures instead of throwing its own errors.
 */
#include "support/game_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "common/files.hpp"
#include "common/safe_path.hpp"

namespace vl::test {
namespace {

void write_under(const std::filesystem::path& base, std::string_view rel, std::span<const uint8_t> bytes) {
    // A relative path that safe_join refuses fails the test and writes nothing.
    const auto path = safe_join(base, rel);
    if (!path) {
        ADD_FAILURE() << "bad fixture path " << rel;
        return;
    }
    std::filesystem::create_directories(path->parent_path());
    if (const auto ok = files::write(*path, bytes); !ok) ADD_FAILURE() << "cannot write " << *path;
}

}  // namespace

GameFolder::GameFolder() : dir_("vl-game") {
    std::filesystem::create_directories(content() / "engine");
    std::filesystem::create_directories(content() / "fs");
}

// Pads to two digits without cutting longer ids: 7 gives "ov07" and 123 gives "ov123".
std::string GameFolder::overlay_key(uint32_t id) { return fmt::format("ov{:02}", id); }

GameFolder& GameFolder::static_image(uint32_t base, std::span<const uint8_t> image) {
    map_["static"] = {{"base", base}};
    write_under(content(), "engine/static.bin", image);
    return write_memory_map();
}

GameFolder& GameFolder::overlay(uint32_t id, uint32_t base, std::span<const uint8_t> image, uint32_t bss,
                                uint32_t sinit_start, uint32_t sinit_end) {
    const std::string key = overlay_key(id);
    // Adding the same id again replaces its whole member.
    map_[key] = {{"base", base}, {"bss", bss}, {"sinit", {sinit_start, sinit_end}}};
    write_under(content(), "engine/" + key + ".bin", image);
    return write_memory_map();
}

GameFolder& GameFolder::write_memory_map() {
    const std::string text = map_.dump(2);
    return content_text("engine/memory_map.json", text);
}

GameFolder& GameFolder::content_file(std::string_view rel, std::span<const uint8_t> bytes) {
    write_under(content(), rel, bytes);
    return *this;
}

GameFolder& GameFolder::content_text(std::string_view rel, std::string_view text) {
    return content_file(rel, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

GameFolder& GameFolder::patch_file(std::string_view rel, std::span<const uint8_t> bytes) {
    write_under(root() / "patch", rel, bytes);
    return *this;
}

std::vector<uint8_t> cartridge_header(size_t size, uint8_t capacity, uint32_t arm9_entry, uint32_t arm9_load) {
    std::vector<uint8_t> h(size);
    // The pattern wraps at 256: byte 40 is 283 - 256 = 27.
    for (size_t i = 0; i < size; ++i) h[i] = uint8_t(i * 7 + 3);
    if (size > 0x14) h[0x14] = capacity;
    // The fields overwrite the pattern only when the header is long enough; below 0x30 bytes the
    // load address keeps pattern bytes, and below 0x2C the entry does too.
    if (size >= 0x2C) bytes::store32(h.data() + 0x24, arm9_entry);
    if (size >= 0x30) bytes::store32(h.data() + 0x28, arm9_load);
    return h;
}

}  // namespace vl::test
