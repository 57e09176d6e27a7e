#include "natives/voice.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/files.hpp"
#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "natives/contract.hpp"
#include "natives/ports.hpp"
#include "sound/siren.hpp"

namespace vl::natives {

namespace {

// The decoder's frame length for the record's sample count: 320, or 640 for any other count.
int decoder_length(uint32_t n) { return n == 320 ? 320 : 640; }

// The tables, loaded from the content folder's pack on first use; none while the pack is missing or refused.
bool load_tables(Machine& m) {
    if (m.voice_tables) return true;
    const auto pack = files::read(m.rom.root / "engine" / "g7221.pack");
    if (!pack) return false;
    auto tables = siren::Tables::from_pack(*pack);
    if (!tables) return false;
    m.voice_tables = std::make_shared<const siren::Tables>(std::move(*tables));
    return true;
}

void fill_zero(Ram& ram, uint32_t at, uint32_t n) {
    const std::vector<uint8_t> zeros(n, 0);
    ram.put(at, zeros);
}

void reset_channel(Machine& m, uint32_t record, uint32_t channel, uint32_t n) {
    const uint32_t buffer = record + (channel == 0 ? 0 : voice::channel1_buffer);
    const uint32_t second = record + (channel == 0 ? voice::channel0_second : voice::channel1_second);
    const uint32_t seeds = record + (channel == 0 ? voice::channel0_seeds : voice::channel1_seeds);
    const uint32_t state = record + (channel == 0 ? voice::channel0_state : voice::channel1_state);
    fill_zero(m.ram, buffer, 2 * n);
    fill_zero(m.ram, second, n);
    for (uint32_t i = 0; i < 4; ++i) m.ram.set_u32(seeds + 4 * i, 1);
    m.ram.set_u32(state, 0);
    m.voice_decoders.erase({record, channel});
}

}  // namespace

uint32_t g7221_decode_frame(Machine& m, Subsystems& hook, std::span<ext::Arg> args) {
    const uint32_t record = arg(args, 0);
    const uint32_t out = arg(args, 1);
    const uint32_t channel = arg(args, 2);
    const uint32_t source = m.ram.u32(record + voice::source_routine);
    const uint32_t source_arg = m.ram.u32(record + voice::source_argument);
    const uint32_t bits = m.ram.u32(record + voice::frame_bits);
    const uint32_t n = m.ram.u32(record + voice::frame_length);

    const uint32_t frame = call_game(m, hook, source, {source_arg});

    // The game counts the frame's bits in a signed halfword; a negative count reads no words.
    const int32_t b = int16_t(uint16_t(bits));
    const int32_t words = b <= 0 ? 0 : (b + 15) / 16;
    std::vector<uint16_t> stream(size_t(words), 0);
    for (int32_t i = 0; i < words; ++i) stream[size_t(i)] = uint16_t(m.ram.read(frame + 2 * uint32_t(i), 2));

    const int length = decoder_length(n);
    std::vector<uint8_t> samples(2 * size_t(length), 0);
    if (load_tables(m)) {
        auto it = m.voice_decoders.find({record, channel});
        if (it == m.voice_decoders.end()) it = m.voice_decoders.try_emplace({record, channel}, m.voice_tables, length).first;
        const siren::Frame decoded = it->second.decode_frame(stream, bits);
        for (size_t i = 0; i < decoded.samples.size() && i < size_t(length); ++i) {
            samples[2 * i] = uint8_t(uint16_t(decoded.samples[i]));
            samples[2 * i + 1] = uint8_t(uint16_t(decoded.samples[i]) >> 8);
        }
        charge(m, uint64_t(n) * voice::frame_charge_640 / 640);
    }
    // Without the tables the frame is silence, so the buffer never replays an older frame as this one.
    m.ram.put(out, samples);
    return n;
}

uint32_t g7221_reset(Machine& m, Subsystems&, std::span<ext::Arg> args) {
    const uint32_t record = arg(args, 0);
    const uint32_t n = std::min(m.ram.u32(record + voice::frame_length), voice::max_frame_length);
    reset_channel(m, record, 0, n);
    reset_channel(m, record, 1, n);
    return 0;
}

namespace {

constexpr Port ports[] = {
    {"g7221_decode_frame", g7221_decode_frame},
    {"g7221_reset", g7221_reset},
};

}  // namespace

const std::span<const Port> voice_ports{ports};

}  // namespace vl::natives
