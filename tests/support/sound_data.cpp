/*
 * Lays out sound files byte by byte in memory and provides the memory and sound source that tests
 * run them against. The pieces nest: adpcm() output can be the body of swav(), and swav() results
 * are the elements of swar(). The bank and archive builders write a directory of offsets computed
 * from the data sizes, then the data in the same order, so both loops must agree on every size.
 * Their total length is stored last, once padding has settled it. Guest memory accesses all end in
 * two byte accessors, which hold the bounds check.
 */
#include "support/sound_data.hpp"

#include <cstring>
#include <utility>

#include "common/bytes.hpp"

namespace vl::test {

using bytes::put16;
using bytes::put32;
using bytes::put8;

namespace {

void put_region(ByteVec& out, const sdat::Region& r) {
    put16(out, r.wave);
    put16(out, r.archive);
    for (uint8_t b : {r.base_note, r.attack, r.decay, r.sustain, r.release, r.pan}) put8(out, b);
}

// Each entry takes 12 bytes: the 16-bit kind, then the 10 bytes of put_region. A single instrument
// has no kind in its data, as its record type takes that place.
void put_entries(ByteVec& out, const std::vector<sdat::Region>& regions) {
    for (const auto& r : regions) {
        put16(out, r.kind);
        put_region(out, r);
    }
}

// A file's header of `size` zero bytes that starts with its four-letter magic. Made at its full size at once:
// GCC 12 takes the growth of the magic alone for a write out of its bounds.
ByteVec header(const char* magic, size_t size) {
    ByteVec out(size, 0);
    std::memcpy(out.data(), magic, 4);
    return out;
}

}  // namespace

sdat::Region region(uint8_t kind, uint16_t wave, uint8_t base_note, uint8_t attack, uint8_t decay, uint8_t sustain,
                    uint8_t release, uint8_t pan, uint16_t archive) {
    sdat::Region r;
    r.kind = kind;
    r.wave = wave;
    r.archive = archive;
    r.base_note = base_note;
    r.attack = attack;
    r.decay = decay;
    r.sustain = sustain;
    r.release = release;
    r.pan = pan;
    return r;
}

SbnkBuilder& SbnkBuilder::empty() {
    records_.push_back({0, {}});
    return *this;
}
SbnkBuilder& SbnkBuilder::single(uint8_t type, const sdat::Region& r) {
    Record rec{type, {}};
    put_region(rec.data, r);
    records_.push_back(std::move(rec));
    return *this;
}
// The two range bytes come straight before the entries. No entry count is written, so a reader has
// only low and high to tell how many follow.
SbnkBuilder& SbnkBuilder::drum_set(uint8_t low, uint8_t high, const std::vector<sdat::Region>& regions) {
    Record rec{0x10, {low, high}};
    put_entries(rec.data, regions);
    records_.push_back(std::move(rec));
    return *this;
}
// All eight key bytes are written, used or not, so the entries start at byte 8 of the record's
// data.
SbnkBuilder& SbnkBuilder::key_split(std::array<uint8_t, 8> keys, const std::vector<sdat::Region>& regions) {
    Record rec{0x11, ByteVec(keys.begin(), keys.end())};
    put_entries(rec.data, regions);
    records_.push_back(std::move(rec));
    return *this;
}
SbnkBuilder& SbnkBuilder::other(uint8_t type) {
    records_.push_back({type, {}});
    return *this;
}
// m indexes a four-element array directly, so it must be 0 to 3. A second call for the same link
// replaces the first.
SbnkBuilder& SbnkBuilder::link(unsigned m, uint32_t swar_address) {
    links_[m] = swar_address;
    return *this;
}

ByteVec SbnkBuilder::build() const {
    ByteVec out = header("SBNK", 0x18);
    // Each link takes 8 bytes, its address and a zero word. Four of them after the 0x18-byte
    // header end at 0x38, where the record count goes.
    for (uint32_t l : links_) {
        put32(out, l);
        put32(out, 0);
    }
    put32(out, uint32_t(records_.size()));
    // The directory starts at 0x3C, after the count, and has 4 bytes per record; the data follows
    // it directly.
    size_t data_at = 0x3C + 4 * records_.size();
    for (const auto& r : records_) {
        // The type is the low byte and the file offset the 24 bits above it; a record without data
        // gets offset 0. With two records the data starts at 0x44, so a first record of type 1 is
        // written as 0x4401. Its 10 bytes put the next record's data at 0x4E: records are packed
        // without alignment.
        put32(out, r.type | uint32_t(r.data.empty() ? 0 : data_at) << 8);
        data_at += r.data.size();
    }
    for (const auto& r : records_) out.insert(out.end(), r.data.begin(), r.data.end());
    while (out.size() % 4) out.push_back(0);
    // Offset 8 was zero until now; the length stored here counts the padding too.
    bytes::store32(out.data() + 8, uint32_t(out.size()));
    return out;
}

ByteVec swav(uint8_t format, bool loops, uint16_t rate, uint16_t loop_start_words, uint32_t loop_len_words,
             const ByteVec& body) {
    ByteVec out{format, uint8_t(loops ? 1 : 0)};
    put16(out, rate);
    // This zero fills bytes 4 and 5, which keeps the loop start at byte 6 and the header at 12
    // bytes.
    put16(out, 0);
    put16(out, loop_start_words);
    put32(out, loop_len_words);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

ByteVec adpcm(int16_t predictor, uint16_t step_index, const std::vector<uint8_t>& nibbles) {
    ByteVec out;
    put16(out, uint16_t(predictor));
    put16(out, step_index);
    // Two nibbles make a byte, so {1, 2, 3} becomes 0x21 0x03; an odd last nibble leaves the high
    // half zero.
    for (size_t i = 0; i < nibbles.size(); i += 2)
        out.push_back(uint8_t((nibbles[i] & 0xF) | (i + 1 < nibbles.size() ? (nibbles[i + 1] & 0xF) << 4 : 0)));
    return out;
}

ByteVec swar(const std::vector<ByteVec>& waves) {
    ByteVec out = header("SWAR", 56);
    put32(out, uint32_t(waves.size()));
    // Offsets begin after the 56-byte header, the count and one word per wave. With two waves the
    // first is at 68.
    size_t at = 60 + 4 * waves.size();
    for (const auto& w : waves) {
        put32(out, uint32_t(at));
        // The step is rounded up to 4 to match the padding written below: a 13-byte wave at 68
        // puts the next one at 84.
        at += (w.size() + 3) & ~size_t(3);
    }
    for (const auto& w : waves) {
        out.insert(out.end(), w.begin(), w.end());
        while (out.size() % 4) out.push_back(0);
    }
    bytes::store32(out.data() + 8, uint32_t(out.size()));
    return out;
}

ByteVec sseq(const ByteVec& code) {
    ByteVec out = header("SSEQ", 8);
    put32(out, uint32_t(28 + code.size()));
    // Zeros fill bytes 12 to 23, so that the code's offset lands at 24 and the code itself at 28.
    out.resize(24, 0);
    put32(out, 28);
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

Seq& Seq::raw(std::initializer_list<uint8_t> b) {
    code.insert(code.end(), b.begin(), b.end());
    return *this;
}
// Writes 7 bits per byte, highest group first, with the top bit set on all but the last byte: 200
// becomes 0x81 0x48. Zero still gives one byte, and five groups are enough for 32 bits.
Seq& Seq::varlen(uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    for (int i = n - 1; i >= 0; --i) code.push_back(uint8_t(groups[i] | (i ? 0x80 : 0)));
    return *this;
}
Seq& Seq::note(uint8_t key, uint8_t velocity, uint32_t length) {
    code.push_back(key);
    code.push_back(velocity);
    return varlen(length);
}
Seq& Seq::wait(uint32_t ticks) {
    code.push_back(0x80);
    return varlen(ticks);
}
Seq& Seq::u16(uint16_t v) {
    put16(code, v);
    return *this;
}
// Low byte first; bits 24 and up of v are dropped.
Seq& Seq::offset24(uint32_t v) {
    for (int i = 0; i < 3; ++i) code.push_back(uint8_t(v >> (8 * i)));
    return *this;
}

GuestRam::GuestRam() : main(0x400000, 0) {}

// Little-endian, one byte at a time, so addresses need no alignment and a read across the end of
// RAM gets zeros for the part outside. size must be at most 4, or the shift would exceed the word.
uint32_t GuestRam::read(uint32_t addr, uint32_t size) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i) v |= uint32_t(u8(addr + i)) << (8 * i);
    return v;
}
void GuestRam::write(uint32_t addr, uint32_t value, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) set_u8(addr + i, uint8_t(value >> (8 * i)));
}
uint8_t GuestRam::u8(uint32_t addr) {
    // The subtraction is unsigned, so an address below the base wraps to a huge offset and the one
    // comparison rejects both sides.
    const uint32_t off = addr - snd7::kMainBase;
    return off < main.size() ? main[off] : 0;
}
void GuestRam::set_u8(uint32_t addr, uint8_t value) {
    const uint32_t off = addr - snd7::kMainBase;
    if (off < main.size()) main[off] = value;
}
void GuestRam::put(uint32_t addr, std::span<const uint8_t> data) {
    for (size_t i = 0; i < data.size(); ++i) set_u8(uint32_t(addr + i), data[i]);
}

uint32_t put_commands(GuestRam& ram, uint32_t addr, const std::vector<Command>& commands) {
    for (size_t i = 0; i < commands.size(); ++i) {
        const uint32_t at = uint32_t(addr + 24 * i);
        // Records lie back to back, each pointing to the next one 24 bytes on; the last gets 0,
        // which ends the list. An empty list writes nothing, yet addr is still returned.
        ram.write(at, i + 1 < commands.size() ? at + 24 : 0, 4);
        ram.write(at + 4, commands[i].id, 4);
        for (size_t j = 0; j < 4; ++j) ram.write(uint32_t(at + 8 + 4 * j), commands[i].args[j], 4);
    }
    return addr;
}

std::shared_ptr<const sdat::Bank> FakeSource::bank(uint32_t a) const {
    auto it = banks.find(a);
    return it == banks.end() ? nullptr : it->second.first;
}
snd::WaveArcLinks FakeSource::bank_wavearcs(uint32_t a) const {
    auto it = banks.find(a);
    return it == banks.end() ? snd::WaveArcLinks{} : it->second.second;
}
// The key is the pair of archive address and wave number; an unknown pair gives null.
std::shared_ptr<const sdat::Wave> FakeSource::wave(uint32_t archive, uint32_t n) const {
    auto it = waves.find({archive, n});
    return it == waves.end() ? nullptr : it->second;
}

std::shared_ptr<const sdat::Bank> bank_of(const std::vector<sdat::Region>& regions) {
    auto b = std::make_shared<sdat::Bank>();
    // Made in place: GCC 12 takes the move of a temporary variant for a read of its unset vector.
    for (const auto& r : regions) b->instruments.emplace_back(std::in_place_type<sdat::InstSingle>, r);
    return b;
}

// The loop bounds span the whole wave even when it is played once; only the flag differs.
std::shared_ptr<const sdat::Wave> flat_wave(size_t count, int16_t value, uint32_t rate, bool loops) {
    auto w = std::make_shared<sdat::Wave>();
    w->loops = loops;
    w->loop_start = 0;
    w->loop_end = uint32_t(count);
    w->samples.assign(count, value);
    w->sample_rate = rate;
    return w;
}

}  // namespace vl::test
