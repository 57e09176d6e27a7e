/*
 * Maps hashes of texture and screen data to the names of the asset files they come from, and keeps
 * the two maps as JSON in the content folder. The texture map takes two passes over the sorted
 * files: the first enters the textures that model and texture files hold, and the second reads
 * tables of 40-byte records, whose entries need the paths and parameters found by the first. The
 * screen map pairs a hash of each screen's opening bytes with a hash of the character data sorted
 * before it in the same folder. Files that cannot be read or parsed are passed over, so a damaged
 * asset does not stop the build. The load functions turn the JSON back into maps, and the plane
 * lookup chooses among screens that share a hash.
 */
#include "present/assetindex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <system_error>

#include "common/bytes.hpp"
#include "common/digest.hpp"
#include "common/files.hpp"
#include "common/folders.hpp"
#include "common/hex.hpp"
#include "common/json_text.hpp"
#include "common/text_encoding.hpp"
#include "import/nns2d.hpp"
#include "import/nns3d.hpp"
#include "present/texcache.hpp"

namespace vl::assetindex {
namespace fs = std::filesystem;
namespace {

// Levels below the starting folder, which is depth 0; a folder at depth 65 is not entered.
constexpr int max_depth = 64;

using FileBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Never waits on a FIFO or reads a device: those, and files larger than any asset, give nothing.
FileBytes read_file(const fs::path& p) {
    auto r = files::read_regular(p, max_asset_size);
    if (!r) return nullptr;
    return std::make_shared<const std::vector<uint8_t>>(std::move(*r));
}

// The bytes from `start` to the end of the file; empty when the start lies past the end.
std::span<const uint8_t> tail(const std::vector<uint8_t>& file, uint64_t start) {
    if (start >= file.size()) return {};
    return std::span(file).subspan(size_t(start));
}

// [start, start + size) when it lies within the file.
std::optional<std::span<const uint8_t>> range(const std::vector<uint8_t>& file, uint64_t start, uint64_t size) {
    // The size is compared with what remains after the start, because start + size could wrap. In
    // a file of 100 bytes, start 90 with size 20 fails (20 > 10), while start 100 with size 0
    // gives an empty span.
    if (start > file.size() || size > file.size() - start) return std::nullopt;
    return std::span(file).subspan(size_t(start), size_t(size));
}

// A FIFO, a device or a socket, through links: no asset, and opening one may wait for ever.
bool special(const fs::directory_entry& entry) {
    // When the status cannot be read the type is none or not_found, so the entry does not count as
    // special and the later read decides.
    std::error_code ec;
    const fs::file_type type = entry.status(ec).type();
    return type == fs::file_type::fifo || type == fs::file_type::block || type == fs::file_type::character ||
           type == fs::file_type::socket;
}

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 sequences,
// stay as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The extension without its dot, in lower case: "a.NSCR" gives "nscr", and a name without an
// extension gives an empty string.
std::string extension_of(const fs::path& p) {
    const std::string e = p.extension().string();
    return e.empty() ? e : lower(e.substr(1));
}

// Links to folders are followed, so `seen` holds canonical paths: a link back to a parent, or a
// second link to the same folder, ends there instead of looping or listing files twice. The paths
// put in `out` keep the form in which they were reached.
void walk_into(const fs::path& folder, std::vector<fs::path>& out, std::set<fs::path>& seen, int depth) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    // The insert comes last, so a folder refused for its depth is not marked as seen and can still
    // be entered by a shorter way.
    if (ec || depth > max_depth || !seen.insert(canonical).second) return;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        std::error_code entry_ec;
        if (it->is_directory(entry_ec)) walk_into(it->path(), out, seen, depth + 1);
        else if (!entry_ec && it->is_regular_file(entry_ec)) out.push_back(it->path());
    }
}

// The texel bytes and the index bytes of one texture of a TEX0 block.
struct TexelBytes {
    // Both spans point into the file's bytes and are valid only while the FileBytes behind them
    // lives.
    std::span<const uint8_t> texels;
    std::span<const uint8_t> index;
};

// Format 5, the 4x4 compressed one, keeps 2 index bytes for every 4 texel bytes in a separate
// area, hence the halved offset: a texture at offset 0x100 has its index data at 0x80. The spans
// run to the end of the file, not of the texture; key_of gets the parameters along with them.
TexelBytes texel_bytes(const nns3d::Tex0& t, const nns3d::TexEntry& e) {
    const std::vector<uint8_t>& file = *t.data;
    if (e.format == 5) return {tail(file, t.tex4x4_data + e.offset), tail(file, t.tex4x4_index + e.offset / 2)};
    return {tail(file, t.tex_data + e.offset), {}};
}

std::optional<nns3d::Tex0> tex0_of(const FileBytes& data) {
    auto blocks = nns3d::file_blocks(*data);
    if (!blocks) return std::nullopt;
    const auto it = blocks->find("TEX0");
    if (it == blocks->end()) return std::nullopt;
    auto t = nns3d::parse_tex0(data, it->second);
    if (!t) return std::nullopt;
    return std::move(*t);
}

// The first name entered for a key stays, so the order of the files and of the passes decides
// which name identical data gets.
void enter(TextureIndex& index, uint64_t key, std::string name, uint32_t params) {
    index.try_emplace(key, TextureEntry{std::move(name), params});
}

// The key covers the palette as well as the texels, so a paletted texture is entered with each
// palette of its file: 3 such textures and 2 palettes give up to 6 keys.
void texture_pass(const fs::path& assets, const std::vector<fs::path>& files, TextureIndex& index) {
    for (const fs::path& file : files) {
        const FileBytes data = read_file(file);
        if (!data || data->size() < 4) continue;
        const std::string_view magic(reinterpret_cast<const char*>(data->data()), 4);
        if (magic != "BTX0" && magic != "BMD0") continue;
        const auto t = tex0_of(data);
        if (!t) continue;
        const std::string path = asset_path(assets, file);
        for (const nns3d::TexEntry& e : t->textures) {
            // Format 0 means no texture, so there are no texels to hash.
            if (e.format == 0) continue;
            const TexelBytes b = texel_bytes(*t, e);
            // Format 7 is direct colour and uses no palette: the key takes an empty one and the
            // name has no '@' part.
            if (e.format == 7) {
                enter(index, texcache::key_of(e.params, b.texels, b.index, {}), fmt::format("{}/{}", path, e.name),
                      e.params);
                continue;
            }
            for (const nns3d::PalEntry& p : t->palettes) {
                const auto palette = tail(*data, t->pal_data + p.offset);
                enter(index, texcache::key_of(e.params, b.texels, b.index, palette),
                      fmt::format("{}/{}@{}", path, e.name, p.name), e.params);
            }
        }
    }
}

using NameTable = std::map<std::string, std::vector<std::pair<std::string, uint32_t>>>;

// Turns the index round, from texture name to the paths that hold it. For "a/b/tex@pal" the '@' is
// at 7 and the last slash before it at 3, which gives "tex" with path "a/b".
NameTable name_table(const TextureIndex& index) {
    NameTable table;
    for (const auto& [key, entry] : index) {
        const std::string& name = entry.name;
        const size_t at = std::min(name.find('@'), name.size());
        // The search starts before the '@', so a slash inside a palette name is not taken for the
        // end of the path.
        const size_t slash = name.rfind('/', at == 0 ? 0 : at - 1);
        if (slash == std::string::npos || slash >= at) continue;
        auto& list = table[name.substr(slash + 1, at - slash - 1)];
        std::string path = name.substr(0, slash);
        // A texture has an index entry per palette, but its path is listed once, with the
        // parameters of the entry met first.
        if (std::none_of(list.begin(), list.end(), [&](const auto& e) { return e.first == path; }))
            list.emplace_back(std::move(path), entry.params);
    }
    return table;
}

// The record's name: up to 32 bytes, ending at the first zero, one character per byte.
std::string record_name(std::span<const uint8_t> rec) {
    // The record must be a whole one of 40 bytes, since subspan does not check its bounds.
    const auto bytes = rec.subspan(8, 32);
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    return latin1_to_utf8(std::span(bytes.begin(), end));
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The first texture called `name` in the file of the folder of assets/<path> whose stem is the path's last
// component; its texel and index bytes.
std::optional<std::pair<FileBytes, TexelBytes>> find_texture(const fs::path& assets, const std::string& path,
                                                             const std::string& name) {
    const fs::path full = assets / fs::path(path);
    const std::string stem = full.filename().string();
    std::error_code ec;
    fs::directory_iterator it(full.parent_path(), ec);
    if (ec) return std::nullopt;
    fs::path found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        // Index paths have lost their extension, so the file is matched by stem. A FIFO or device
        // of that name is passed over and the search goes on.
        if (it->path().stem().string() == stem && !special(*it)) {
            found = it->path();
            break;
        }
    }
    if (found.empty()) return std::nullopt;
    const FileBytes data = read_file(found);
    if (!data) return std::nullopt;
    const auto t = tex0_of(data);
    if (!t) return std::nullopt;
    for (const nns3d::TexEntry& e : t->textures)
        if (e.name == name) return std::pair{data, texel_bytes(*t, e)};
    return std::nullopt;
}

// Two kinds of record give entries. A ".tmbpl" record holds just a palette, and its texels are
// read from the texture's own file; a record without a dot in its name holds both texels and
// palette. In both, the name up to the last '_' is the texture whose paths and parameters are
// looked up in `names`.
void table_pass(const fs::path& assets, const std::vector<fs::path>& files, const NameTable& names,
                TextureIndex& index) {
    // Static, so that list_for can return a reference to an empty list for an unknown texture.
    static const std::vector<std::pair<std::string, uint32_t>> none;
    auto list_for = [&](const std::string& texture) -> const auto& {
        const auto it = names.find(texture);
        return it == names.end() ? none : it->second;
    };
    for (const fs::path& file : files) {
        const FileBytes data = read_file(file);
        if (!data || data->size() < 8) continue;
        const std::vector<uint8_t>& bytes = *data;
        const uint32_t count = *bytes::u32at(bytes, 0);
        // This test alone tells a table from other files, as the extension is not looked at. The
        // second word must equal the record size, and the file must hold the header and all
        // records: 2 records need 88 bytes. The ull keeps the product in 64 bits.
        if (count < 1 || count > 4095 || *bytes::u32at(bytes, 4) != 40 || bytes.size() < 8 + 40ull * count) continue;
        for (uint32_t r = 0; r < count; ++r) {
            const auto rec = std::span(bytes).subspan(8 + 40 * size_t(r), 40);
            const std::string name = record_name(rec);
            if (name.size() > 5 && ends_with(name, ".tmbpl")) {
                // For "tex_02.tmbpl" the stem is "tex_02" and the texture "tex", and the entry
                // becomes "path/tex@tex_02".
                const std::string stem = name.substr(0, name.size() - 6);
                const size_t cut = stem.rfind('_');
                if (cut == std::string::npos) continue;
                const auto palette = range(bytes, *bytes::u32at(rec, 0), *bytes::u32at(rec, 4));
                if (!palette) continue;
                const std::string texture = stem.substr(0, cut);
                for (const auto& [path, params] : list_for(texture)) {
                    const auto found = find_texture(assets, path, texture);
                    if (!found) continue;
                    enter(index, texcache::key_of(params, found->second.texels, found->second.index, *palette),
                          fmt::format("{}/{}@{}", path, texture, stem), params);
                }
                continue;
            }
            if (name.find('.') != std::string::npos) continue;
            const uint32_t texel_size = *bytes::u32at(rec, 32), palette_size = *bytes::u32at(rec, 36);
            if (texel_size == 0 || palette_size == 0) continue;
            const auto texels = range(bytes, *bytes::u32at(rec, 24), texel_size);
            const auto palette = range(bytes, *bytes::u32at(rec, 28), palette_size);
            if (!texels || !palette) continue;
            // Bytes 16 and up of the name field hold the texel offset.
            const std::string record = latin1_to_utf8(
                std::span(rec.subspan(8, 16).begin(), std::find(rec.begin() + 8, rec.begin() + 24, uint8_t(0))));
            const size_t cut = record.rfind('_');
            if (cut == std::string::npos) continue;
            // The texels and palette are the record's own, so paths with equal parameters give the
            // same key and the first of them names it. Record "tex_1" takes the parameters of
            // "tex" and is entered as "path/tex_1".
            for (const auto& [path, params] : list_for(record.substr(0, cut)))
                enter(index, texcache::key_of(params, *texels, {}, *palette), fmt::format("{}/{}", path, record), params);
        }
    }
}

std::vector<fs::path> asset_files(const fs::path& content) {
    std::vector<fs::path> files;
    walk(content / "assets", files);
    // Directory order is unspecified; sorting makes the index the same from run to run and puts
    // the files of a folder in the order that planes() relies on.
    sort_paths(files);
    return files;
}

std::optional<nlohmann::json> read_json(const fs::path& p) {
    // Whatever cannot be read whole within the bound (a FIFO or a device included) is no index.
    const auto bytes = files::read_regular(p, max_index_size);
    if (!bytes) return std::nullopt;
    auto j = json_text::parse(std::span<const uint8_t>(*bytes));
    if (!j || !j->is_object()) return std::nullopt;
    return std::move(*j);
}

}  // namespace

void walk(const fs::path& folder, std::vector<fs::path>& out) {
    std::set<fs::path> seen;
    walk_into(folder, out, seen, 0);
}

// Compares component by component on the raw path text, so "a/x" comes before "a-b/x", although
// '-' sorts before '/' in a plain string comparison.
void sort_paths(std::vector<fs::path>& paths) {
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
    });
}

// The name an asset has in the indexes: relative to the assets folder, without extension, in UTF-8
// with forward slashes, so assets/menu/icon.nsbtx becomes "menu/icon".
std::string asset_path(const fs::path& assets, const fs::path& file) {
    fs::path rel = file.lexically_relative(assets);
    // A file outside the assets folder keeps its path as given instead of one that climbs through
    // "..".
    if (rel.empty() || *rel.begin() == "..") rel = file;
    rel.replace_extension();
    const std::string& raw = rel.native();
    std::string text = utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

TextureIndex textures(const fs::path& content) {
    const fs::path assets = content / "assets";
    TextureIndex index;
    texture_pass(assets, asset_files(content), index);
    // Taken between the passes, so table records are matched against textures from the files
    // themselves and not against names that table_pass adds.
    const NameTable names = name_table(index);
    table_pass(assets, asset_files(content), names, index);
    return index;
}

// The parameters are not written; they serve table_pass during the build, and loading gives back
// names alone.
std::string to_json(const TextureIndex& index) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [key, entry] : index) j[hex16(key)] = entry.name;
    return j.dump(2);
}

PlaneIndex planes(const fs::path& content) {
    const fs::path assets = content / "assets";
    const std::vector<fs::path> files = asset_files(content);
    PlaneIndex index;
    for (size_t i = 0; i < files.size(); ++i) {
        if (extension_of(files[i]) != "nscr") continue;
        const FileBytes data = read_file(files[i]);
        if (!data) continue;
        const auto screen = nns2d::parse_nscr(*data);
        if (!screen || screen->data.size() < 512) continue;
        // Stays 0 when no character file is found, or when the one found cannot be parsed or has
        // fewer than 256 bytes of data.
        uint64_t char_hash = 0;
        // Walks back from the file before i: for i = 3 it visits 2, 1 and 0, and for i = 0
        // nothing. It stops at the first file with another parent folder.
        for (size_t j = i; j-- > 0;) {
            if (files[j].parent_path() != files[i].parent_path()) break;
            if (extension_of(files[j]) != "ncgr") continue;
            if (const FileBytes c = read_file(files[j])) {
                const auto chars = nns2d::parse_ncgr(*c);
                if (chars && chars->data.size() >= 256) char_hash = fnv1a64(std::span(chars->data).first(256));
            }
            // The nearest .ncgr decides even when it gave no hash; an earlier one is not tried.
            break;
        }
        // Screens that agree in their first 512 bytes share a key, and their list keeps the sorted
        // order of the files.
        index[fnv1a64(std::span(screen->data).first(512))].emplace_back(char_hash, asset_path(assets, files[i]));
    }
    return index;
}

// Each screen hash maps to a list of pairs, [character hash, path], with the hashes as hex strings
// because JSON keys must be strings.
std::string planes_to_json(const PlaneIndex& index) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [screen, list] : index) {
        nlohmann::json a = nlohmann::json::array();
        for (const auto& [chars, path] : list) a.push_back(nlohmann::json::array({hex16(chars), path}));
        j[hex16(screen)] = std::move(a);
    }
    return j.dump(2);
}

// The two files are replaced one after the other. If the first write fails the planes are not
// built, and if the second fails the new textures.json stays beside the previous planes.json.
Result<void> write(const fs::path& content) {
    const fs::path folder = content / "index";
    if (auto made = folders::make(folder); !made) return made;
    const std::string t = to_json(textures(content));
    if (auto r = files::write_atomic(folder / "textures.json", std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size())); !r)
        return r;
    const std::string p = planes_to_json(planes(content));
    return files::write_atomic(folder / "planes.json", std::span(reinterpret_cast<const uint8_t*>(p.data()), p.size()));
}

std::optional<uint64_t> parse_key(std::string_view text) { return hex::parse_u64(text); }

TextureNames load_texture_names(const fs::path& content) {
    TextureNames out;
    const auto j = read_json(content / "index" / "textures.json");
    if (!j) return out;
    for (const auto& [name, value] : j->items())
        if (const auto key = parse_key(name); key && value.is_string()) out[*key] = value.get<std::string>();
    return out;
}

PlaneNames load_plane_names(const fs::path& content) {
    PlaneNames out;
    const auto j = read_json(content / "index" / "planes.json");
    if (!j) return out;
    for (const auto& [name, value] : j->items()) {
        const auto key = parse_key(name);
        if (!key || !value.is_array()) continue;
        std::vector<std::pair<uint64_t, std::string>> list;
        for (const auto& e : value) {
            // Elements after the second are ignored, and a malformed pair is dropped without
            // losing the rest of the list.
            if (!e.is_array() || e.size() < 2 || !e[0].is_string() || !e[1].is_string()) continue;
            if (const auto chars = parse_key(e[0].get<std::string>())) list.emplace_back(*chars, e[1].get<std::string>());
        }
        // The list may be empty here when no pair was usable, which is why plane_name tests for
        // that.
        out[*key] = std::move(list);
    }
    return out;
}

// An exact match of the character hash wins; otherwise the first path in the list stands in. With
// pairs (5, "a") and (9, "b"), hash 9 gives "b" and hash 7 gives "a". Only an unknown screen hash
// or an empty list gives nothing.
std::optional<std::string> plane_name(const PlaneNames& names, uint64_t screen_hash, uint64_t char_hash) {
    const auto it = names.find(screen_hash);
    if (it == names.end() || it->second.empty()) return std::nullopt;
    for (const auto& [chars, path] : it->second)
        if (chars == char_hash) return path;
    return it->second.front().second;
}

}  // namespace vl::assetindex
