/*
 * Lets the game's name lookup find a character under its translated name. patch_speakers turns the
 * text file's "speakers" into a map from each name to its alternatives. char_lookup_id_by_name
 * looks up the requested name among m.speakers, seeks the alternatives in the game's name table
 * and runs the game's routine on the name found there. Where this gives no single answer, that
 * routine gets the caller's arguments unchanged.
 */
#include "natives/speaker.hpp"

#include <span>
#include <vector>

#include "import/hex_sha1.hpp"
#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "natives/contract.hpp"
#include "natives/patch_text.hpp"
#include "natives/ports.hpp"
#include "natives/text.hpp"

namespace vl::natives {

namespace {

constexpr uint32_t lookup_address = 0x020507FC;
// Literal words of Char_LookupIdByName: the game's name table and its class table, 7 rows of 8 bytes each.
constexpr uint32_t names_literal = 0x02050860;
constexpr uint32_t classes_literal = 0x02050864;
constexpr uint32_t table_rows = 7;
constexpr uint32_t name_limit = 64;
constexpr std::string_view digest_prefix = "sha1:";

// Holds the name's address in the game's memory, not a copy, because the game's routine takes an
// address.
struct RowMatch {
    uint32_t name_address;
    int32_t klass;
};

// Names and classes are parallel tables with an 8-byte stride; the first row whose name matches is
// taken. The class byte is signed, so 0xFE reads as -2.
std::optional<RowMatch> find_row(const Machine& m, std::string_view alternative) {
    const uint32_t names = m.lit(names_literal);
    const uint32_t classes = m.lit(classes_literal);
    for (uint32_t r = 0; r < table_rows; ++r) {
        const uint32_t at = m.ram.u32(names + 8 * r);
        if (!name_matches(read_string(m.ram, at, name_limit), alternative)) continue;
        // Rows 3 and 6 share one class whatever their byte says.
        const int32_t klass = r == 3 || r == 6 ? -2 : int8_t(m.ram.u8(classes + 8 * r));
        return RowMatch{at, klass};
    }
    return std::nullopt;
}

}  // namespace

SpeakerMap patch_speakers(const std::filesystem::path& root, const std::optional<nlohmann::json>& text) {
    SpeakerMap map;
    if (!text) return map;
    const auto speakers = text->find("speakers");
    if (speakers == text->end()) return map;
    if (!speakers->is_object()) {
        report_patch_text(root, "\"speakers\" is not an object");
        return map;
    }
    // Bad entries are skipped one by one and the rest kept; the flag gathers them into a single
    // report.
    bool dropped = false;
    for (const auto& [name, value] : speakers->items()) {
        if (!value.is_array()) {
            dropped = true;
            continue;
        }
        std::vector<std::string> alternatives;
        for (const auto& element : value) {
            if (element.is_string()) alternatives.push_back(element.get<std::string>());
            else dropped = true;
        }
        // A name left without alternatives stays out of the map, so the lookup treats it as
        // unknown.
        if (!alternatives.empty()) map.emplace(name, std::move(alternatives));
    }
    if (dropped) report_patch_text(root, "some speaker names are not lists of names and were left out");
    return map;
}

bool name_matches(std::string_view name, std::string_view alternative) {
    if (alternative.starts_with(digest_prefix)) {
        const std::string_view wanted = alternative.substr(digest_prefix.size());
        const std::string digits = extract::hex_sha1(
            std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
        // The digest may be shortened: "sha1:3f2a" matches a name whose digest starts with 3f2a.
        // Letter case counts.
        return digits.starts_with(wanted);
    }
    return name == alternative;
}

uint32_t char_lookup_id_by_name(Machine& m, Subsystems& hook, std::span<ext::Arg> args) {
    if (m.speakers.empty()) return run_own_routine(m, hook, lookup_address, args);
    const uint32_t name_address = arg(args, 0);
    const auto entry = m.speakers.find(read_string(m.ram, name_address, name_limit));
    if (entry == m.speakers.end()) return run_own_routine(m, hook, lookup_address, args);

    std::optional<RowMatch> first;
    bool agreed = true;
    // Each alternative must be found and all must share one class, or the substitution is given
    // up. Rows 3 and 6 agree, since both count as -2.
    for (const std::string& alternative : entry->second) {
        const auto row = find_row(m, alternative);
        if (!row || (first && row->klass != first->klass)) {
            agreed = false;
            break;
        }
        if (!first) first = row;
    }
    if (!agreed || !first) return run_own_routine(m, hook, lookup_address, args);

    // The game's routine sees its own name in place of the script's; the caller's arguments stay as they
    // were, apart from what the run writes into its buffers.
    std::vector<ext::Arg> replaced(args.begin(), args.end());
    // A call without arguments still needs a place for the name's address.
    if (replaced.empty()) replaced.resize(1);
    replaced[0] = ext::Arg::of(first->name_address);
    const uint32_t r = run_own_routine(m, hook, lookup_address, replaced);
    // Argument 0 is left out, so the caller keeps the address of its own name.
    for (size_t i = 1; i < args.size(); ++i) args[i] = std::move(replaced[i]);
    return r;
}

namespace {

constexpr Port ports[] = {
    {"char_lookup_id_by_name", char_lookup_id_by_name},
};

}  // namespace

const std::span<const Port> speaker_ports{ports};

}  // namespace vl::natives
