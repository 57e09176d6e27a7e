/*
 * Turns a cartridge image into a content folder and inspects folders written earlier. extract runs
 * identify first, because its size check covers the header words read later at fixed offsets. It
 * then writes the raw files and tables under fs, a second copy with archives unpacked under
 * assets, the descrambled scripts, the engine images and last the manifest. Everything goes into a
 * partial folder that takes the destination's place at the end, and one WriteBudget is shared by
 * the steps that copy or unpack image data.
 */
#include "import/extract.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/folders.hpp"
#include "common/json_text.hpp"
#include "common/safe_path.hpp"
#include "common/text_encoding.hpp"
#include "import/archive.hpp"
#include "import/arm9.hpp"
#include "import/nitrofs.hpp"
#include "import/script.hpp"
#include "import/write_budget.hpp"

namespace vl::extract {

namespace fs = std::filesystem;

namespace {

// Later steps read header words at fixed offsets up to 0x80 through u32le, which treats a read
// past the end as a broken invariant. This minimum keeps short images from getting that far.
constexpr size_t min_image = 0x4000;

std::unexpected<Error> io(const std::error_code& ec) { return fail(ec.message(), Error::Kind::Io); }

// Step 6: every cartridge file again under assets, archives unpacked into a folder of the file's name.
Result<uint64_t> write_assets(std::span<const uint8_t> image, const std::vector<FsFile>& files, const fs::path& assets,
                              const Progress& progress, WriteBudget& budget) {
    uint64_t entries = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const FsFile& f = files[i];
        auto path = safe_join(assets, f.path);
        if (!path) return std::unexpected(path.error());
        // Needs no range check here: the name table walk accepted only entries with start <= end
        // <= image size.
        const auto bytes = image.subspan(f.start, f.end - f.start);
        if (has_archive_magic(bytes, 4)) {
            if (auto r = unpack_arc(bytes, *path, entries, budget); !r) return std::unexpected(r.error());
        } else if (auto r = budget.produce(bytes.size()); !r) {
            return std::unexpected(r.error());
        } else if (auto w = folders::write_file(*path, bytes); !w) {
            return std::unexpected(w.error());
        }
        // Reports at files 0, 32, 64 and so on, so the last call may stay below the total: with
        // 100 files it is 96.
        if (i % 32 == 0) progress("Unpacking archives", i, files.size());
    }
    return entries;
}

// Step 7: scripts under assets are written back descrambled. An explicit stack keeps deep trees off
// the call stack.
Result<void> descramble_scripts(const fs::path& assets) {
    std::vector<fs::path> stack = {assets};
    while (!stack.empty()) {
        // Moved out rather than referenced, since the entry is popped at once and push_back below
        // may reallocate the stack.
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return io(ec);
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return io(ec);
            const bool is_dir = it->is_directory(ec);
            if (ec) return io(ec);
            const fs::path path = it->path();
            if (is_dir) {
                stack.push_back(path);
                continue;
            }
            const std::string ext = path.extension().string();
            if (ext != ".sbin" && ext != ".txrc") continue;
            auto bytes = files::read(path);
            if (!bytes) return fail(bytes.error().message, Error::Kind::Io);
            // Also guarantees the four bytes that the magic comparison reads.
            if (bytes->size() < 8) continue;
            // The extension alone does not decide: a file without either magic is left as it was
            // copied.
            if (std::memcmp(bytes->data(), "SBIN", 4) != 0 && std::memcmp(bytes->data(), "TXRC", 4) != 0) continue;
            if (auto r = folders::write_file(path, script::decrypt(*bytes)); !r) return r;
        }
        // A failed increment turns the iterator into the end iterator, so the loop stops without
        // reaching its own check. Without this one a half-read folder would pass as complete.
        if (ec) return io(ec);
    }
    return {};
}

Result<void> write_manifest(const fs::path& work, const Identification& id, uint64_t files, uint64_t entries) {
    const nlohmann::json manifest = {
        {"extractor_version", extractor_version},
        {"rom", {{"game_code", id.game_code}, {"sha1", id.sha1}, {"size", id.size}, {"title", id.title}}},
        {"stages", {{"archive_entries", entries}, {"fs", {{"files", files}}}}},
    };
    // dump throws on text that is not UTF-8, which is why identify converts the title and game
    // code before they get here.
    const std::string text = manifest.dump(2);
    return folders::write_file(work / "manifest.json",
                               std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

Result<Identification> identify(std::span<const uint8_t> image) {
    if (image.size() < min_image) return not_this_game("too small for a DS ROM");
    const std::string code = utf8_lossy(image.subspan(0x0C, 4));
    // Compares the raw bytes; the converted text serves only the message and the result.
    if (std::memcmp(image.data() + 0x0C, "KTZJ", 4) != 0) return not_this_game("game code " + code);
    const auto title_field = image.first(12);
    // The title ends at its first zero byte, or fills all 12 bytes when there is none.
    const auto nul = std::find(title_field.begin(), title_field.end(), uint8_t(0));
    Identification id;
    id.title = latin1_to_utf8(title_field.first(size_t(nul - title_field.begin())));
    id.game_code = code;
    id.sha1 = hex_sha1(image);
    id.size = image.size();
    return id;
}

Result<void> extract(std::span<const uint8_t> image, const fs::path& dest, const Progress& report) {
    // Calling an empty std::function throws, so an absent callback becomes one that does nothing
    // and the steps can report without testing.
    const Progress progress = report ? report : [](std::string_view, uint64_t, uint64_t) {};
    const folders::HoldFolders hold;
    auto id = identify(image);
    if (!id) return std::unexpected(id.error());

    const fs::path work = folders::partial_path(dest);
    // A run that failed part-way may have left its partial folder, and stale files in it would end
    // up among the new ones.
    if (auto r = folders::remove_tree(work); !r) return r;
    if (auto r = folders::make(work); !r) return r;

    auto files = nitrofs(image);
    if (!files) return std::unexpected(files.error());
    const size_t n = files->size();
    WriteBudget budget(image.size());

    const fs::path fs_dir = work / "fs";
    for (size_t i = 0; i < n; ++i) {
        const FsFile& f = (*files)[i];
        auto path = safe_join(fs_dir, f.path);
        if (!path) return std::unexpected(path.error());
        // Charged before the write, so a refused file is never written. The same bytes count again
        // in write_assets, because they are written there a second time.
        if (auto r = budget.produce(f.end - f.start); !r) return r;
        if (auto r = folders::write_file(*path, image.subspan(f.start, f.end - f.start)); !r) return r;
        if (i % 64 == 0) progress("Copying game files", i, n);
    }
    if (auto r = write_fs_tables(image, *files, fs_dir, budget); !r) return r;

    const fs::path assets = work / "assets";
    auto entries = write_assets(image, *files, assets, progress, budget);
    if (!entries) return std::unexpected(entries.error());
    std::error_code ec;
    // An image that lists no files may leave no assets folder, and descramble_scripts reports a
    // folder it cannot open as an error.
    if (fs::exists(assets, ec)) {
        if (auto r = descramble_scripts(assets); !r) return r;
    }

    progress("Reading the game's code", 0, 1);
    if (auto r = folders::make(work / "engine"); !r) return r;
    if (auto r = write_engine(image, work / "engine", budget); !r) return r;

    if (auto r = write_manifest(work, *id, n, *entries); !r) return r;
    // Must stay the last step that can fail: each earlier error returns with the destination not
    // yet replaced.
    if (auto r = folders::replace(work, dest); !r) return r;
    progress("Done", 1, 1);
    return {};
}

std::optional<std::pair<uint32_t, std::string>> installed(const fs::path& content) {
    auto text = files::read_text(content / "manifest.json");
    if (!text) return std::nullopt;
    const auto parsed = json_text::parse(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& manifest = *parsed;
    const auto version = manifest.find("extractor_version");
    if (version == manifest.end()) return std::nullopt;
    uint32_t v = 0;
    // The JSON library keeps signed and unsigned integers apart, so both are accepted; a negative,
    // fractional or non-numeric version gives nothing.
    if (version->is_number_unsigned()) v = uint32_t(version->get<uint64_t>());
    else if (version->is_number_integer() && version->get<int64_t>() >= 0) v = uint32_t(version->get<int64_t>());
    else return std::nullopt;
    const auto rom = manifest.find("rom");
    if (rom == manifest.end() || !rom->is_object()) return std::nullopt;
    const auto sha1 = rom->find("sha1");
    if (sha1 == rom->end() || !sha1->is_string()) return std::nullopt;
    return std::pair{v, sha1->get<std::string>()};
}

// Looks at presence only, not content or version; the manifest is read by installed. A file-system
// error counts as a missing file.
bool usable(const fs::path& content) {
    for (const char* rel : {"engine/static.bin", "engine/memory_map.json", "fs/arm9.bin", "fs/fat.bin", "fs/index.json"}) {
        std::error_code ec;
        if (!fs::is_regular_file(content / rel, ec)) return false;
    }
    return true;
}

}  // namespace vl::extract
