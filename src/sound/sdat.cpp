/*
 * Turns raw bank and wave bytes into instruments and 16-bit samples. parse_sbnk walks the record
 * table and hands each record's type and offset to read_inst, which builds the matching variant;
 * region_for later picks a region from it by key. decode_swav reads the wave header, converts the
 * body by format and gives the loop points in samples. ADPCM bodies pass through adpcm_body, which
 * carries one ImaState from nibble to nibble.
 */
#include "sound/sdat.hpp"

#include <algorithm>
#include <array>

#include "common/bytes.hpp"

namespace vl::sdat {

namespace {

constexpr std::array<int32_t, 89> kImaSteps{
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Change of the step index by the low three bits of a nibble: small differences shrink the next
// step, large ones grow it.
constexpr std::array<int32_t, 8> kImaIndex{-1, -1, -1, -1, 2, 4, 6, 8};

// Reads one 10-byte note definition; the kind comes from the caller.
Result<Region> read_region(std::span<const uint8_t> d, size_t at, uint8_t kind) {
    Region r;
    r.kind = kind;
    auto wave = bytes::u16at(d, at);
    if (!wave) return std::unexpected(wave.error());
    auto arc = bytes::u16at(d, at + 2);
    if (!arc) return std::unexpected(arc.error());
    r.wave = *wave;
    r.archive = *arc;
    // The order of these pointers is the byte order in the data, so it must not follow a
    // reordering of the struct.
    uint8_t* fields[] = {&r.base_note, &r.attack, &r.decay, &r.sustain, &r.release, &r.pan};
    for (size_t i = 0; i < 6; ++i) {
        auto b = bytes::u8at(d, at + 4 + i);
        if (!b) return std::unexpected(b.error());
        *fields[i] = *b;
    }
    return r;
}

// Entries of 12 bytes: u16 kind, then a note definition.
Result<std::vector<Region>> read_entries(std::span<const uint8_t> d, size_t at, size_t n) {
    std::vector<Region> out;
    for (size_t i = 0; i < n; ++i) {
        const size_t pos = at + 12 * i;
        auto kind = bytes::u16at(d, pos);
        if (!kind) return std::unexpected(kind.error());
        // The entry's own kind is cut to its low byte; the definition starts right after those two
        // bytes.
        auto r = read_region(d, pos + 2, uint8_t(*kind));
        if (!r) return std::unexpected(r.error());
        out.push_back(*r);
    }
    return out;
}

// Types 1 to 5 hold a single note definition and double as its kind. An unknown type is kept as
// InstOther instead of failing, so the programs after it keep their index.
Result<Inst> read_inst(std::span<const uint8_t> d, uint8_t type, size_t at) {
    if (type == 0) return InstEmpty{};
    if (type >= 1 && type <= 5) {
        auto r = read_region(d, at, type);
        if (!r) return std::unexpected(r.error());
        return InstSingle{*r};
    }
    if (type == 0x10) {
        auto lo = bytes::u8at(d, at);
        if (!lo) return std::unexpected(lo.error());
        auto hi = bytes::u8at(d, at + 1);
        if (!hi) return std::unexpected(hi.error());
        // Both ends count: keys 36 to 40 give 5 entries. A high key below the low one still reads
        // one entry, though region_for then finds no key in range.
        const size_t n = size_t(std::max(int(*hi) - int(*lo), 0)) + 1;
        auto regions = read_entries(d, at + 2, n);
        if (!regions) return std::unexpected(regions.error());
        return InstDrumSet{*lo, *hi, std::move(*regions)};
    }
    if (type == 0x11) {
        std::array<uint8_t, 8> keys{};
        for (size_t i = 0; i < 8; ++i) {
            auto k = bytes::u8at(d, at + i);
            if (!k) return std::unexpected(k.error());
            keys[i] = *k;
        }
        size_t n = 0;
        // 0x7F closes the list: 40, 60, 127 gives 3 regions. Without it the non-zero bytes are
        // counted, so 40, 60 and six zeros give 2. The entries start after the full 8 key bytes
        // either way.
        auto end = std::find(keys.begin(), keys.end(), uint8_t(0x7F));
        if (end != keys.end())
            n = size_t(end - keys.begin()) + 1;
        else
            n = size_t(std::count_if(keys.begin(), keys.end(), [](uint8_t k) { return k != 0; }));
        auto regions = read_entries(d, at + 8, n);
        if (!regions) return std::unexpected(regions.error());
        return InstKeySplit{std::vector<uint8_t>(keys.begin(), keys.begin() + long(n)), std::move(*regions)};
    }
    return InstOther{type};
}

}  // namespace

const Region* region_for(const Inst& inst, uint8_t key) {
    if (auto* s = std::get_if<InstSingle>(&inst)) return &s->region;
    if (auto* d = std::get_if<InstDrumSet>(&inst)) {
        if (key < d->low_key || key > d->high_key) return nullptr;
        const size_t i = size_t(key - d->low_key);
        return i < d->regions.size() ? &d->regions[i] : nullptr;
    }
    if (auto* k = std::get_if<InstKeySplit>(&inst)) {
        // Keys are inclusive upper bounds in list order: with 40, 60, 127, key 40 takes region 0
        // and key 41 region 1. A key above the last bound gets null.
        for (size_t i = 0; i < k->keys.size(); ++i)
            if (k->keys[i] >= key) return i < k->regions.size() ? &k->regions[i] : nullptr;
    }
    return nullptr;
}

Result<Bank> parse_sbnk(std::span<const uint8_t> data) {
    auto count = bytes::u32at(data, 0x38);
    if (!count) return std::unexpected(count.error());
    Bank bank;
    // The count comes from the file: every record read is checked, so a false count fails quickly.
    for (uint64_t i = 0; i < *count; ++i) {
        auto rec = bytes::u32at(data, size_t(0x3C + 4 * i));
        if (!rec) return std::unexpected(rec.error());
        // The low byte is the type, the upper 24 bits the offset from the start of the bank:
        // 0x00012301 is type 1 at 0x123.
        auto inst = read_inst(data, uint8_t(*rec & 0xFF), size_t(*rec >> 8));
        if (!inst) return std::unexpected(inst.error());
        bank.instruments.push_back(std::move(*inst));
    }
    return bank;
}

// The step index must already lie in 0..88. With index 8 (step 16), nibble 5 adds 2 + 16 + 4 = 22
// to the predictor and moves the index to 12; bit 3 would subtract instead. The step is read
// before the index moves, so a nibble affects the step of the next one.
void ima_step(ImaState& s, unsigned nibble, int32_t floor) {
    const int32_t step = kImaSteps[size_t(s.step_index)];
    int32_t diff = step >> 3;
    if (nibble & 4) diff += step;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 1) diff += step >> 2;
    s.predictor = std::clamp((nibble & 8) ? s.predictor - diff : s.predictor + diff, floor, 32767);
    s.step_index = std::clamp(s.step_index + kImaIndex[nibble & 7], 0, 88);
}

void adpcm_body(std::span<const uint8_t> body, int32_t predictor, int32_t step_index, std::vector<int16_t>& out) {
    // The starting predictor is not output itself; the first sample is the one after the first
    // nibble.
    ImaState s{predictor, std::clamp(step_index, 0, 88)};
    for (uint8_t b : body) {
        ima_step(s, b & 0xF, -32768);
        out.push_back(int16_t(s.predictor));
        ima_step(s, b >> 4, -32768);
        out.push_back(int16_t(s.predictor));
    }
}

std::vector<int16_t> adpcm_block(std::span<const uint8_t> data) {
    std::vector<int16_t> out;
    // Data too short for the header gives no samples; a header alone also gives none.
    if (data.size() < 4) return out;
    const int32_t predictor = int16_t(bytes::load16(data.data()));
    const int32_t index = std::min<int32_t>(bytes::load16(data.data() + 2), 88);
    out.reserve((data.size() - 4) * 2);
    adpcm_body(data.subspan(4), predictor, index, out);
    return out;
}

std::optional<Wave> decode_swav(std::span<const uint8_t> data, size_t offset, size_t size) {
    if (size < 12 || !bytes::fits(data.size(), offset, size)) return std::nullopt;
    const uint8_t* h = data.data() + offset;
    Wave w;
    w.format = h[0];
    w.loops = h[1] != 0;
    w.sample_rate = bytes::load16(h + 2);
    const uint64_t ls_words = bytes::load16(h + 6);
    const uint64_t ll_words = bytes::load32(h + 8);
    const size_t body_size = size - 12;
    const uint64_t want = (ls_words + ll_words) * 4;
    // The header's lengths are in 4-byte words. If they add up to 0 the whole body is used; if
    // they ask for more than is there, the body is cut to what exists.
    const size_t used = want == 0 ? body_size : size_t(std::min<uint64_t>(want, body_size));
    auto body = data.subspan(offset + 12, used);
    uint64_t loop_start = 0;
    unsigned shift = 0;
    if (w.format == 0) {
        w.samples.reserve(used);
        // The signed byte becomes the high half of the sample: 0x80 gives -32768.
        for (uint8_t b : body) w.samples.push_back(int16_t(uint16_t(b) << 8));
        loop_start = ls_words * 4;
        shift = 2;
    } else if (w.format == 1) {
        w.samples.reserve(used / 2);
        // An odd last byte is dropped.
        for (size_t i = 0; i + 1 < body.size(); i += 2) w.samples.push_back(int16_t(bytes::load16(body.data() + i)));
        loop_start = ls_words * 2;
        shift = 1;
    } else {
        w.samples = adpcm_block(body);
        // For ADPCM the start counts the 4-byte block header, which holds no samples: 3 words are
        // 12 - 4 = 8 bytes, or 16 samples. A start of 0 stays 0 instead of wrapping.
        loop_start = (ls_words * 4 >= 4 ? ls_words * 4 - 4 : 0) * 2;
        shift = 3;
    }
    // The shift is the samples per word: 4 for PCM8, 2 for PCM16, 8 for ADPCM. An ADPCM loop of 10
    // words from sample 16 ends at 96. Both points come from the header, even where the body was
    // cut short.
    const uint64_t loop_end = (ll_words << shift) + loop_start;
    w.loop_start = uint32_t(std::min<uint64_t>(loop_start, UINT32_MAX));
    w.loop_end = uint32_t(std::min<uint64_t>(loop_end, UINT32_MAX));
    return w;
}

}  // namespace vl::sdat
