#pragma once
// Builders of sound data for the sound tests: SBNK banks, SWAV waves, SWAR archives, SSEQ files and
// byte code, sound command lists in guest memory, and a guest memory and sound source to run them on.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sound/sdat.hpp"
#include "sound/snd7.hpp"
#include "sound/source.hpp"

namespace vl::test {

using ByteVec = std::vector<uint8_t>;

// An SBNK file, instrument by instrument.
class SbnkBuilder {
public:
    SbnkBuilder& empty();
    SbnkBuilder& single(uint8_t type, const sdat::Region& r);  // type 1..5
    SbnkBuilder& drum_set(uint8_t low, uint8_t high, const std::vector<sdat::Region>& regions);
    SbnkBuilder& key_split(std::array<uint8_t, 8> keys, const std::vector<sdat::Region>& regions);
    SbnkBuilder& other(uint8_t type);
    // Guest address of the wave archive for link m (0 for none).
    SbnkBuilder& link(unsigned m, uint32_t swar_address);
    ByteVec build() const;

private:
    struct Record {
        uint8_t type;
        ByteVec data;
    };
    std::vector<Record> records_;
    std::array<uint32_t, 4> links_{};
};

// A 10-byte note definition region with the given kind (the kind is not part of the 10 bytes).
sdat::Region region(uint8_t kind, uint16_t wave = 0, uint8_t base_note = 60, uint8_t attack = 127,
                    uint8_t decay = 127, uint8_t sustain = 127, uint8_t release = 127, uint8_t pan = 64,
                    uint16_t archive = 0);

// An SWAV: 12-byte header and the sample bytes as given.
ByteVec swav(uint8_t format, bool loops, uint16_t rate, uint16_t loop_start_words, uint32_t loop_len_words,
             const ByteVec& body);
// IMA-ADPCM bytes: 4-byte header (predictor, step index) then the packed nibbles, low nibble first.
ByteVec adpcm(int16_t predictor, uint16_t step_index, const std::vector<uint8_t>& nibbles);

// An SWAR holding the waves; entries are offsets from the archive's start.
ByteVec swar(const std::vector<ByteVec>& waves);

// An SSEQ file (28-byte header) around the byte code.
ByteVec sseq(const ByteVec& code);

// Sequence byte code, command by command.
class Seq {
public:
    Seq& raw(std::initializer_list<uint8_t> b);
    Seq& note(uint8_t key, uint8_t velocity, uint32_t length);
    Seq& wait(uint32_t ticks);
    Seq& end() { return raw({0xFF}); }
    Seq& varlen(uint32_t v);
    Seq& u16(uint16_t v);
    Seq& offset24(uint32_t v);
    size_t size() const { return code.size(); }
    ByteVec code;
};

// Guest memory for the driver: 4 MiB of main RAM at 0x02000000; elsewhere reads give 0 and writes are dropped.
class GuestRam final : public snd7::Guest {
public:
    GuestRam();
    uint32_t read(uint32_t addr, uint32_t size) override;
    void write(uint32_t addr, uint32_t value, uint32_t size) override;
    uint8_t u8(uint32_t addr) override;
    void set_u8(uint32_t addr, uint8_t value) override;
    std::span<const uint8_t> main_ram() override { return main; }

    void put(uint32_t addr, std::span<const uint8_t> data);
    uint32_t u32(uint32_t addr) { return read(addr, 4); }
    uint16_t u16(uint32_t addr) { return uint16_t(read(addr, 2)); }

    std::vector<uint8_t> main;
};

struct Command {
    uint32_t id;
    std::array<uint32_t, 4> args{};
};
// Writes a linked list of 24-byte command records at addr; returns addr.
uint32_t put_commands(GuestRam& ram, uint32_t addr, const std::vector<Command>& commands);

// A sound source the tests fill directly.
class FakeSource final : public snd::Source {
public:
    std::shared_ptr<const sdat::Bank> bank(uint32_t a) const override;
    snd::WaveArcLinks bank_wavearcs(uint32_t a) const override;
    std::shared_ptr<const sdat::Wave> wave(uint32_t archive, uint32_t n) const override;

    std::map<uint32_t, std::pair<std::shared_ptr<const sdat::Bank>, snd::WaveArcLinks>> banks;
    std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const sdat::Wave>> waves;
};

// A bank of single instruments, one per region, at program numbers 0, 1, ...
std::shared_ptr<const sdat::Bank> bank_of(const std::vector<sdat::Region>& regions);
// A wave of `count` samples of value `value` at `rate`; looping over all of them, or played once.
std::shared_ptr<const sdat::Wave> flat_wave(size_t count, int16_t value, uint32_t rate = 32768, bool loops = true);

}  // namespace vl::test
