/*
 * Runs queued command lists from guest memory and renders the sound they ask for, up to a given
 * guest tick. `process` walks each list and `run_command` applies its entries to the sequence
 * driver, the direct channels, the alarms or the shared settings. `advance` moves time on: it
 * renders up to each due alarm before firing it, then up to the present, so samples before an
 * alarm are made with the state from before it. Driver and direct channels are mixed in one
 * scratch buffer that goes to the output queue. The driver is built on first need, and
 * `set_output` does not rebuild it.
 */
#include "sound/snd7.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/diagnostic.hpp"
#include "common/guest_math.hpp"
#include "common/text_encoding.hpp"
#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "sound/sdat.hpp"

namespace vl {

namespace {

using snd7::Guest;
using snd7::kMainBase;

// Indexed by command id, so the order must match the enum below: entry 6 is PLAYER_PARAM in both.
constexpr std::array<const char*, snd7::kCommandCount> kCommandNames{
    "START_SEQ",         "STOP_SEQ",        "PREPARE_SEQ",        "START_PREPARED_SEQ", "PAUSE_SEQ",
    "SKIP_SEQ",          "PLAYER_PARAM",    "TRACK_PARAM",        "MUTE_TRACK",         "ALLOCATABLE_CHANNEL",
    "PLAYER_LOCAL_VAR",  "PLAYER_GLOBAL_VAR", "START_TIMER",      "STOP_TIMER",         "SETUP_CHANNEL_PCM",
    "SETUP_CHANNEL_PSG", "SETUP_CHANNEL_NOISE", "SETUP_CAPTURE",  "SETUP_ALARM",        "CHANNEL_TIMER",
    "CHANNEL_VOLUME",    "CHANNEL_PAN",     "SURROUND_DECAY",     "MASTER_VOLUME",      "MASTER_PAN",
    "OUTPUT_SELECTOR",   "LOCK_CHANNEL",    "UNLOCK_CHANNEL",     "STOP_UNLOCKED_CHANNEL", "SHARED_WORK",
    "INVALIDATE_SEQ",    "INVALIDATE_BANK", "INVALIDATE_WAVE",    "READ_DRIVER_INFO"};

// Ids left out here, such as 5 and 15, have a name in the table but fall to the default case of
// `run_command`, which ignores them.
enum : uint32_t {
    START_SEQ = 0, STOP_SEQ = 1, PREPARE_SEQ = 2, START_PREPARED_SEQ = 3, PAUSE_SEQ = 4,
    PLAYER_PARAM = 6, TRACK_PARAM = 7, MUTE_TRACK = 8, ALLOCATABLE_CHANNEL = 9, PLAYER_LOCAL_VAR = 10,
    PLAYER_GLOBAL_VAR = 11, START_TIMER = 12, STOP_TIMER = 13, SETUP_CHANNEL_PCM = 14, SETUP_ALARM = 18,
    CHANNEL_TIMER = 19, CHANNEL_VOLUME = 20, CHANNEL_PAN = 21, MASTER_VOLUME = 23, LOCK_CHANNEL = 26,
    UNLOCK_CHANNEL = 27, SHARED_WORK = 29, INVALIDATE_SEQ = 30, INVALIDATE_BANK = 31, INVALIDATE_WAVE = 32,
    READ_DRIVER_INFO = 33,
};

// Frames rendered per pass through the scratch buffer; long gaps are rendered in several passes.
constexpr size_t kChunkFrames = 2048;

// Compares by subtraction so that no sum can wrap: the offset is checked first, which keeps
// `ram.size()` minus the offset from going below zero. An empty range at the very end of RAM
// passes.
bool in_main(std::span<const uint8_t> ram, uint64_t addr, uint64_t len) {
    return addr >= kMainBase && addr - kMainBase <= ram.size() && len <= ram.size() - (addr - kMainBase);
}

std::optional<uint32_t> main_u32(std::span<const uint8_t> ram, uint64_t addr) {
    if (!in_main(ram, addr, 4)) return std::nullopt;
    return bytes::load32(ram.data() + (addr - kMainBase));
}

// False, not an error, when the four bytes are not all in main RAM, so callers may probe any
// address.
bool has_magic(std::span<const uint8_t> ram, uint64_t addr, const char* magic) {
    return in_main(ram, addr, 4) && std::memcmp(ram.data() + (addr - kMainBase), magic, 4) == 0;
}

// Length of the sequence data at g: from its own SSEQ header, else from an SSAR that holds it.
std::optional<uint32_t> sequence_length(std::span<const uint8_t> ram, uint32_t g) {
    // The header is the 28 bytes before g: magic at g - 28, file size at g - 20, data offset at g
    // - 4. That offset must be 28, or g is not the start of this file's data.
    const uint32_t header = g - 28;
    if (header >= kMainBase && has_magic(ram, header, "SSEQ") && main_u32(ram, uint64_t(g) - 4) == 28u) {
        // Cannot be empty: the words at g - 28 and g - 4 were both just read from RAM, and this
        // one lies between them.
        const uint32_t size = *main_u32(ram, uint64_t(g) - 20);
        // Refuses sizes below 28, which would make the subtraction wrap, and sizes so large that
        // the 32-bit sum wraps. A size of 0x11C passes and gives 0x100 bytes.
        if (uint32_t(header + size) < g) return std::nullopt;
        return size - 28;
    }
    // Searches backwards word by word, nearly 64 KiB, for an archive whose data offset leads
    // exactly to g. Magic found 0x40 bytes before g counts only if the word at its offset 24 is
    // 0x40; chance matches are passed over.
    for (uint32_t back = 4; back <= 0xFFFC; back += 4) {
        const uint32_t a = g - back;
        if (a < kMainBase || !has_magic(ram, a, "SSAR")) continue;
        const auto offset = main_u32(ram, uint64_t(a) + 24);
        if (offset != g - a) continue;
        const auto size = main_u32(ram, uint64_t(a) + 8);
        if (!size) continue;
        // The length runs to the end of the whole archive, not of one sequence in it. The 64-bit
        // sum keeps a huge size from wrapping to an address before g.
        const uint64_t end = uint64_t(a) + *size;
        if (end < g) return std::nullopt;
        return uint32_t(std::min<uint64_t>(end - g, UINT32_MAX));
    }
    // With no header found, 64 KiB is assumed, unless that would run past the 32-bit address
    // space. `start_seq` still refuses the sequence if this range leaves main RAM.
    if (g >= 0xFFFF0000u) return std::nullopt;
    return 0x10000;
}

void log_command(uint64_t frame, uint64_t tick, uint32_t id, const std::array<uint32_t, 4>& a) {
    const char* value = std::getenv("VL_SND_LOG");
    // Only a value that is valid text switches the log on.
    if (!value || utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(value), std::strlen(value))) != value)
        return;
    // READ_DRIVER_INFO is logged only when the variable is exactly "all".
    if (id == READ_DRIVER_INFO && std::string_view(value) != "all") return;
    const char* name = id < snd7::kCommandCount ? kCommandNames[id] : "?";
    diagnostic::line(
        fmt::format("snd f{} t{} {} [{:x}, {:x}, {:x}, {:x}]\n", frame, tick, name, a[0], a[1], a[2], a[3]));
}

// Guest memory through the machine's memory map.
class RamGuest final : public Guest {
public:
    // Keeps a reference, so the Ram must outlive this object; the callers below build one on the
    // stack for each call.
    explicit RamGuest(Ram& ram) : ram_(ram) {}
    uint32_t read(uint32_t addr, uint32_t size) override { return ram_.read(addr, size); }
    void write(uint32_t addr, uint32_t value, uint32_t size) override { ram_.write(addr, value, size); }
    uint8_t u8(uint32_t addr) override { return ram_.u8(addr); }
    void set_u8(uint32_t addr, uint8_t value) override { ram_.set_u8(addr, value); }
    std::span<const uint8_t> main_ram() override { return ram_.main; }

private:
    Ram& ram_;
};

}  // namespace

const char* snd7::command_name(uint32_t id) { return id < kCommandCount ? kCommandNames[id] : "?"; }

// The driver is later given this same object. `start_seq` stores banks and wave archives in it and
// the invalidate commands purge it, which is why the driver needs only a bank's address.
Snd7::Snd7() : source(std::make_shared<snd7::RamSource>()) {}

// The queue may be null: `render_to` then still renders, so playback keeps time, and drops the
// samples.
void Snd7::set_output(std::shared_ptr<AudioQueue> q, uint32_t rate) {
    output_queue = std::move(q);
    output_rate = rate;
}

snd::Driver& Snd7::driver() {
    if (!driver_state) driver_state.emplace(source, output_rate);
    return *driver_state;
}

// A record holds the next record's address at +0, the id at +4 and four arguments from +8. The
// queue is emptied before any list runs, so lists queued meanwhile wait for the next call.
void Snd7::process(Guest& g, uint64_t tick, uint64_t frame) {
    std::vector<uint32_t> lists;
    lists.swap(queue);
    for (uint32_t list : lists) {
        if (list == 0) continue;
        uint32_t rec = list;
        // The limit ends lists that link back to themselves; records beyond it are dropped.
        for (size_t n = 0; n < snd7::kMaxListCommands; ++n) {
            const uint32_t id = g.read(rec + 4, 4);
            const std::array<uint32_t, 4> a{g.read(rec + 8, 4), g.read(rec + 12, 4), g.read(rec + 16, 4),
                                            g.read(rec + 20, 4)};
            // Unknown ids share the one counter past the last known command.
            ++command_counters[std::min(id, snd7::kCommandCount)];
            log_command(frame, tick, id, a);
            run_command(g, id, a, tick);
            // The link is read after the command has run, so it reflects anything the command
            // wrote to guest memory.
            rec = g.read(rec, 4);
            if (rec == 0) break;
        }
        // The shared area is refreshed before its first word is incremented, so a changed counter
        // means the state beside it is already current. The counter goes up once per list, not per
        // command.
        update_shared(g);
        if (shared_work != 0) g.write(shared_work, g.read(shared_work, 4) + 1, 4);
    }
}

void Snd7::run_command(Guest& g, uint32_t id, const std::array<uint32_t, 4>& a, uint64_t tick) {
    // Commands that address a driver player do nothing unless it holds a sequence; they build the driver
    // first whatever the player number.
    auto player = [&](uint32_t p) -> snd::Seq* {
        auto& d = driver();
        return p < 16 && d.players[p] ? &*d.players[p] : nullptr;
    };
    // Bit k selects track k, and tracks the sequence has not opened are skipped: mask 5 reaches
    // tracks 0 and 2.
    auto each_track = [&](snd::Seq& s, uint32_t mask, auto&& fn) {
        for (uint32_t k = 0; k < 16; ++k)
            if ((mask >> k & 1) && s.tracks[k]) fn(*s.tracks[k]);
    };
    auto each_channel = [&](uint32_t mask, auto&& fn) {
        for (uint32_t c = 0; c < 16; ++c)
            if (mask >> c & 1) fn(direct_channels[c]);
    };
    // Stops players whose sequence or bank address lies in the half-open range from a[0] to a[1].
    // The slot holds the addresses from the last successful start, and clearing `active` keeps a
    // later range from stopping the player again.
    auto invalidate = [&](bool by_bank) {
        for (uint32_t p = 0; p < 16; ++p) {
            auto& slot = player_slots[p];
            const uint32_t addr = by_bank ? slot.bank : slot.sequence;
            if (slot.active && addr >= a[0] && addr < a[1]) {
                driver().finish_seq(p, true);
                slot.active = 0;
            }
        }
    };

    switch (id) {
    case START_SEQ:
    // A prepared sequence is loaded in the same way but waits until START_PREPARED_SEQ clears its
    // `prepared` flag.
    case PREPARE_SEQ: start_seq(g, a, id == PREPARE_SEQ); break;
    case STOP_SEQ:
        // Builds the driver even when the player number is out of range, as the `player` lambda
        // does.
        driver();
        if (a[0] < 16) driver().finish_seq(a[0], true);
        break;
    case START_PREPARED_SEQ:
        if (auto* s = player(a[0])) s->prepared = false;
        break;
    case PAUSE_SEQ:
        if (auto* s = player(a[0])) s->paused = a[1] != 0;
        break;
    case PLAYER_PARAM:
        if (auto* s = player(a[0])) {
            switch (a[1]) {
            case 4: s->priority = uint8_t(a[2]); break;
            case 5: s->volume = uint8_t(a[2]); break;
            // The low 16 bits are taken as signed: 0xFFFF becomes -1.
            case 6: s->extra_fader = int16_t(uint16_t(a[2])); break;
            case 24: s->tempo = uint16_t(a[2]); break;
            case 26: s->tempo_ratio = uint16_t(a[2]); break;
            default: break;
            }
        }
        break;
    case TRACK_PARAM:
        // Only the low 24 bits name the player; with the top byte left in, the check against 16
        // would fail.
        if (auto* s = player(a[0] & 0xFFFFFF))
            each_track(*s, a[1], [&](snd::Track& t) {
                switch (a[2]) {
                case 4: t.volume = uint8_t(a[3]); break;
                case 5: t.expression = uint8_t(a[3]); break;
                case 6: t.pitch_bend = int8_t(uint8_t(a[3])); break;
                case 7: t.bend_range = uint8_t(a[3]); break;
                case 8: t.pan = int8_t(uint8_t(a[3])); break;
                case 9: t.extra_pan = int8_t(uint8_t(a[3])); break;
                case 10: t.extra_fader = int16_t(uint16_t(a[3])); break;
                case 12: t.extra_pitch = int16_t(uint16_t(a[3])); break;
                default: break;
                }
            });
        break;
    case MUTE_TRACK:
        if (auto* s = player(a[0])) each_track(*s, a[1], [&](snd::Track& t) { t.mute = a[2] != 0; });
        break;
    case ALLOCATABLE_CHANNEL:
        if (auto* s = player(a[0])) each_track(*s, a[1], [&](snd::Track& t) { t.allowed_channels = uint16_t(a[2]); });
        break;
    case PLAYER_LOCAL_VAR:
        if (auto* s = player(a[0]); s && a[1] <= 15) s->local_vars[a[1]] = int16_t(uint16_t(a[2]));
        break;
    case PLAYER_GLOBAL_VAR:
        driver();
        if (a[0] <= 15) driver().global_vars[a[0]] = int16_t(uint16_t(a[1]));
        break;
    case START_TIMER:
        // Only SETUP_CHANNEL_PCM sets `set_up`, so channels that were never programmed stay
        // silent.
        each_channel(a[0], [&](snd7::DirectChan& c) {
            if (c.set_up) start_channel(c, g);
        });
        for (uint32_t i = 0; i < 8; ++i)
            if (a[2] >> i & 1) {
                alarms[i].enabled = true;
                // At least one tick ahead: a delay of 0 still fires at tick + 1, never at the
                // command's own tick.
                alarms[i].fire_tick = tick + std::max<uint32_t>(alarms[i].delay, 1);
            }
        break;
    case STOP_TIMER:
        // The setup is kept, so a later START_TIMER plays the channel again from its beginning.
        each_channel(a[0], [](snd7::DirectChan& c) { c.running = false; });
        for (uint32_t i = 0; i < 8; ++i)
            if (a[2] >> i & 1) alarms[i].enabled = false;
        break;
    case SETUP_CHANNEL_PCM: {
        // The low half of a[0] is the channel and the high half its timer: 0x02000003 is channel 3
        // with timer 0x200.
        const uint32_t n = a[0] & 0xFFFF;
        if (n > 15) break;
        auto& c = direct_channels[n];
        // Clears the playing and decoder state of the previous sound, so the channel is silent
        // until START_TIMER.
        c = snd7::DirectChan{};
        c.source = a[1];
        // Length and loop start count 4-byte words; `render_channel` turns them into samples. For
        // a[2] = 0x7F400100 the length is 0x100 words, the divider index 1 (half gain) and the
        // volume 127.
        c.length = a[2] & 0x3FFFFF;
        c.volume_divider = uint8_t((a[2] >> 22) & 3);
        c.volume = uint8_t((a[2] >> 24) & 0x7F);
        c.loop_start = a[3] & 0xFFFF;
        c.pan = uint8_t((a[3] >> 16) & 0x7F);
        c.format = uint8_t((a[3] >> 24) & 3);
        c.loop_mode = uint8_t((a[3] >> 26) & 3);
        c.timer = uint16_t(a[0] >> 16);
        c.set_up = true;
        break;
    }
    case SETUP_ALARM:
        // Replacing an alarm also disarms it; START_TIMER has to enable it again.
        if (a[0] <= 7) alarms[a[0]] = snd7::Alarm{0, a[1], a[2], uint8_t(a[3]), false};
        break;
    // Takes effect on a running channel at the next render, which works out its step afresh, and
    // the position is kept.
    case CHANNEL_TIMER: each_channel(a[0], [&](snd7::DirectChan& c) { c.timer = uint16_t(a[1]); }); break;
    case CHANNEL_VOLUME:
        each_channel(a[0], [&](snd7::DirectChan& c) {
            c.volume = uint8_t(a[1]);
            c.volume_divider = uint8_t(a[2]);
        });
        break;
    case CHANNEL_PAN: each_channel(a[0], [&](snd7::DirectChan& c) { c.pan = uint8_t(a[1]); }); break;
    case MASTER_VOLUME: master_volume = float(std::min<uint32_t>(a[0], 127)) / 127.0f; break;
    case LOCK_CHANNEL: driver().locked_channels |= uint16_t(a[0]); break;
    case UNLOCK_CHANNEL: driver().locked_channels &= uint16_t(~a[0]); break;
    case SHARED_WORK: shared_work = a[0]; break;
    case INVALIDATE_SEQ: invalidate(false); break;
    case INVALIDATE_BANK:
        // Players using the bank are stopped before the source is purged, so none is left playing
        // from it.
        invalidate(true);
        source->purge(a[0], a[1]);
        break;
    case INVALIDATE_WAVE: source->purge(a[0], a[1]); break;
    case READ_DRIVER_INFO:
        if (a[0] != 0) read_driver_info(g, a[0]);
        break;
    default: break;
    }
}

// Sequence and bank are both checked before the player slot or the driver is touched, so a failed
// start leaves whatever the player was doing.
void Snd7::start_seq(Guest& g, const std::array<uint32_t, 4>& a, bool prepare) {
    const uint32_t p = a[0], seq = a[1], offset = a[2], bank_at = a[3];
    if (p > 15) return;
    const auto ram = g.main_ram();
    const auto length = sequence_length(ram, seq);
    if (!length || !in_main(ram, seq, *length)) return;
    const uint8_t* seq_bytes = ram.data() + (seq - kMainBase);
    // A private copy, so the guest may reuse its memory while the sequence plays.
    auto data = std::make_shared<const std::vector<uint8_t>>(seq_bytes, seq_bytes + *length);

    if (!has_magic(ram, bank_at, "SBNK")) return;
    const auto bank_size = main_u32(ram, uint64_t(bank_at) + 8);
    if (!bank_size || !in_main(ram, bank_at, *bank_size)) return;
    auto bank = sdat::parse_sbnk(ram.subspan(bank_at - kMainBase, *bank_size));
    if (!bank) return;

    snd::WaveArcLinks links{};
    for (uint32_t m = 0; m < 4; ++m) {
        const uint32_t w = g.read(bank_at + 24 + 8 * m, 4);
        if (w == 0) continue;
        // Linked even when no archive is found at the address; only the storing below is skipped.
        links[m] = w;
        if (!has_magic(ram, w, "SWAR")) continue;
        // The cap bounds the reads and the reservation when the count is garbage.
        const uint32_t count = std::min<uint32_t>(g.read(w + 56, 4), 4096);
        std::vector<uint32_t> entries;
        entries.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t x = g.read(w + 60 + 4 * i, 4);
            // Entries below main RAM are offsets from the archive and become addresses: 0x100
            // turns into w + 0x100. Zero stays zero, marking an empty entry.
            if (x != 0 && x < kMainBase) x += w;
            entries.push_back(x);
        }
        source->store_archive(w, std::move(entries), [&](uint32_t x) -> std::optional<std::pair<uint64_t, sdat::Wave>> {
            // The fields at +6 and +8 count words after a 12-byte header: 2 and 30 give 32 * 4 +
            // 12 = 140 bytes. The 64-bit sum cannot wrap.
            const uint64_t size = (uint64_t(g.read(x + 6, 2)) + g.read(x + 8, 4)) * 4 + 12;
            if (x < kMainBase || !in_main(ram, x, size)) return std::nullopt;
            auto wave = sdat::decode_swav(ram, x - kMainBase, size_t(size));
            if (!wave) return std::nullopt;
            return std::pair{uint64_t(x) + size, std::move(*wave)};
        });
    }
    // Must come before `start_player`, which receives only the bank's address.
    source->store_bank(bank_at, uint64_t(bank_at) + *bank_size, std::move(*bank), links);
    player_slots[p] = snd7::PlayerSlot{1, seq, bank_at};
    driver().start_player(p, std::move(data), offset, bank_at, prepare);
}

// Writes a snapshot at x: 16 channel records of 84 bytes, 16 player records of 36 bytes from
// 0x540, and up to 32 track records of 64 bytes from 0x780.
void Snd7::read_driver_info(Guest& g, uint32_t x) {
    auto& d = driver();
    // Links between records are based on this fixed address, not on x, so they do not depend on
    // where the snapshot is written.
    auto chan_ptr = [](uint32_t c) { return snd7::kChannelPointerBase + 84 * c; };
    for (uint32_t c = 0; c < 16; ++c) {
        g.set_u8(x + 84 * c, uint8_t(c));
        // Cleared for all channels first, because the loop below sets links only for channels that
        // a track holds.
        g.write(x + 84 * c + 80, 0, 4);
    }
    // Numbers track records across all players. Absent tracks, and those after the 32nd, get index
    // 0xFF.
    uint32_t n = 0;
    for (uint32_t p = 0; p < 16; ++p) {
        const uint32_t pb = x + 0x540 + 36 * p;
        const auto& seq = d.players[p];
        g.set_u8(pb, seq ? 1 : 0);
        g.set_u8(pb + 1, uint8_t(p));
        for (uint32_t k = 0; k < 16; ++k) {
            if (!seq || !seq->tracks[k] || n >= 32) {
                g.set_u8(pb + 8 + k, 0xFF);
                continue;
            }
            const snd::Track& t = *seq->tracks[k];
            g.set_u8(pb + 8 + k, uint8_t(n));
            const uint32_t tr = x + 0x780 + 64 * n;
            g.write(tr + 2, t.program, 2);
            g.set_u8(tr + 4, t.volume);
            g.set_u8(tr + 5, t.expression);
            g.set_u8(tr + 6, uint8_t(t.pitch_bend));
            g.set_u8(tr + 7, t.bend_range);
            g.set_u8(tr + 8, uint8_t(t.pan));
            g.set_u8(tr + 0x13, uint8_t(t.transpose));
            // Chains the track's channels: with channels 3 and 5, the track points at 3, record 3
            // at 5, and record 5 holds 0.
            for (size_t i = 0; i < t.channels.size(); ++i) {
                const uint32_t next = i + 1 < t.channels.size() ? chan_ptr(t.channels[i + 1]) : 0;
                g.write(x + 84 * t.channels[i] + 80, next, 4);
            }
            g.write(tr + 0x3C, t.channels.empty() ? 0 : chan_ptr(t.channels.front()), 4);
            ++n;
        }
    }
    g.write(x + 0x11C0, snd7::kChannelPointerBase, 4);
    g.write(x + 0x11C4, d.locked_channels, 4);
}

void Snd7::update_shared(Guest& g) {
    if (shared_work == 0) return;
    auto& d = driver();
    const uint32_t s = shared_work;
    uint32_t chan_bits = 0, player_bits = 0;
    // A channel counts as busy when either a direct sound or the driver is using it.
    for (uint32_t c = 0; c < 16; ++c)
        if (direct_channels[c].running || d.channels[c].active) chan_bits |= 1u << c;
    for (uint32_t p = 0; p < 16; ++p)
        if (d.players[p]) player_bits |= 1u << p;
    g.write(s + 4, player_bits, 4);
    g.write(s + 8, chan_bits, 2);
    g.write(s + 10, 0, 2);
    // Each player takes 36 bytes from +32: 16 variables, then its tick count. Players without a
    // sequence are skipped, so their last values stay in guest memory.
    for (uint32_t p = 0; p < 16; ++p) {
        if (!d.players[p]) continue;
        for (uint32_t v = 0; v < 16; ++v) g.write(s + 32 + 36 * p + 2 * v, uint16_t(d.players[p]->local_vars[v]), 2);
        g.write(s + 64 + 36 * p, uint32_t(d.players[p]->tick_count), 4);
    }
    for (uint32_t v = 0; v < 16; ++v) g.write(s + 608 + 2 * v, uint16_t(d.global_vars[v]), 2);
}

// The first word of the data is read as the ADPCM start state whatever the format; only
// `adpcm_sample` uses it. The step index is held to 88, the last entry of the IMA step table.
void Snd7::start_channel(snd7::DirectChan& c, Guest& g) {
    c.predictor = int16_t(uint16_t(g.read(c.source, 2)));
    c.step_index = int32_t(std::min<uint32_t>(g.read(c.source + 2, 2), 88));
    c.decoded_count = 0;
    c.loop_state_saved = false;
    c.last_decoded = int16_t(c.predictor);
    c.running = true;
    const double step = snd7::kChannelClock / std::max<uint16_t>(c.timer, 1) / output_rate;
    // `sample_fraction` is the part of an output frame already elapsed, so the next frame is the
    // remainder away. With 0.25 elapsed, the channel starts 0.75 of a step in.
    c.position = (1.0 - sample_fraction) * step;
}

// Each sample depends on the one before, so all samples up to i are decoded in order, even those
// the step skips. `decoded_count` is the number decoded so far, and the predictor and step index
// are the state after them.
int16_t Snd7::adpcm_sample(snd7::DirectChan& c, Guest& g, uint64_t i, uint64_t loop_start) {
    // Once the loop point has been passed, an index already decoded, whether wrapped or repeated,
    // is decoded again from the saved loop state. Before that, a repeated index just returns the
    // last sample.
    if (i < c.decoded_count && c.loop_state_saved) {
        c.decoded_count = loop_start;
        c.predictor = c.saved_predictor;
        c.step_index = c.saved_step_index;
    }
    if (i < c.decoded_count) return c.last_decoded;
    sdat::ImaState st{c.predictor, c.step_index};
    while (c.decoded_count <= i) {
        // Saved before the sample at the loop start is decoded, and only once, so every pass
        // begins from the same state.
        if (c.decoded_count == loop_start && !c.loop_state_saved) {
            c.saved_predictor = st.predictor;
            c.saved_step_index = st.step_index;
            c.loop_state_saved = true;
        }
        // Skips the 4-byte header; the low nibble comes first. Sample 5 is the high nibble of data
        // byte 2.
        const uint8_t b = g.u8(uint32_t(c.source + 4 + (c.decoded_count >> 1)));
        sdat::ima_step(st, (c.decoded_count & 1) ? b >> 4 : b & 0xF, -32767);
        ++c.decoded_count;
    }
    c.predictor = st.predictor;
    c.step_index = st.step_index;
    c.last_decoded = int16_t(st.predictor);
    return c.last_decoded;
}

void Snd7::render_channel(snd7::DirectChan& c, Guest& g, float* buffer, size_t frames) {
    static constexpr float kDivider[4] = {1.0f, 0.5f, 0.25f, 0.0625f};
    const float gain = kDivider[c.volume_divider & 3] * float(c.volume) / 127.0f;
    // Pan is linear: 0 is fully left, 127 fully right, and 64 gives 63/127 left and 64/127 right.
    const float left = gain * float(127 - c.pan) / 127.0f;
    const float right = gain * float(c.pan) / 127.0f;
    // Samples per 4-byte word: four of 8 bits, two of 16 bits, otherwise eight of 4 bits. A length
    // of 100 words is 400, 200 or 800 samples.
    const unsigned shift = c.format == 0 ? 2 : c.format == 1 ? 1 : 3;
    uint64_t loop_start = uint64_t(c.loop_start) << shift;
    // The ADPCM loop start counts the header word, which holds no samples: a loop start of 1 word
    // means sample 0.
    if (c.format == 2) loop_start = loop_start >= 8 ? loop_start - 8 : 0;
    const uint64_t loop_len = uint64_t(c.length) << shift;
    const uint64_t end = loop_start + loop_len;
    const double step = snd7::kChannelClock / std::max<uint16_t>(c.timer, 1) / output_rate;
    for (size_t f = 0; f < frames; ++f) {
        uint64_t i = saturate_cast<uint64_t>(std::floor(c.position));
        if (i >= end) {
            if (c.loop_mode == 1) {
                // An empty loop could never bring the position back before the end, so the channel
                // stops.
                if (c.length == 0) {
                    c.running = false;
                    return;
                }
                // Subtracting the length, rather than jumping to the loop start, keeps the
                // fractional position and so the pitch across the wrap.
                c.position -= double(loop_len);
                i = saturate_cast<uint64_t>(std::floor(c.position));
            } else if (c.loop_mode != 0) {
                c.running = false;
                return;
            }
        }
        int16_t v;
        if (c.format == 1)
            v = int16_t(uint16_t(g.read(uint32_t(c.source + 2 * i), 2)));
        else if (c.format == 0)
            v = int16_t(uint16_t(g.u8(uint32_t(c.source + i)) << 8));
        else
            v = adpcm_sample(c, g, i, loop_start);
        const float s = float(v) / 32768.0f;
        // Added, because the buffer already holds the driver's output and that of earlier
        // channels.
        buffer[2 * f] += s * left;
        buffer[2 * f + 1] += s * right;
        c.position += step;
    }
}

void Snd7::render_to(Guest& g, uint64_t tick) {
    // The first call only sets the starting time. After that, a tick at or before the last one
    // renders nothing, so time never runs backwards.
    if (!last_rendered_tick) {
        last_rendered_tick = tick;
        return;
    }
    if (tick <= *last_rendered_tick) return;
    // The fraction left by the previous call is added in: 10.6 frames render 10 and carry 0.6.
    // Without the carry, frequent short calls would lose time.
    const double x = double(output_rate) * double(tick - *last_rendered_tick) / snd7::kTicksPerSecond + sample_fraction;
    const uint64_t n = saturate_cast<uint64_t>(std::floor(x));
    sample_fraction = x - double(n);
    last_rendered_tick = tick;
    if (n == 0) return;
    auto& d = driver();
    // A quarter of a second, counted in floats, two per frame: a rate of 48000 gives 24000.
    const size_t limit = 2 * size_t(std::floor(double(output_rate) * 0.25));
    scratch_.resize(2 * kChunkFrames);
    for (uint64_t done = 0; done < n;) {
        // A gap of 5000 frames is rendered as 2048, 2048 and 904.
        const size_t m = size_t(std::min<uint64_t>(n - done, kChunkFrames));
        std::fill_n(scratch_.begin(), 2 * m, 0.0f);
        d.render(scratch_.data(), 2 * m);
        for (auto& c : direct_channels)
            if (c.running) render_channel(c, g, scratch_.data(), m);
        // Applied after mixing, so it scales driver and direct channels alike.
        for (size_t i = 0; i < 2 * m; ++i) scratch_[i] *= master_volume;
        if (output_queue) output_queue->append_bounded(std::span(scratch_.data(), 2 * m), limit);
        done += m;
    }
}

void Snd7::advance(Guest& g, uint64_t now, const FireAlarm& fire) {
    for (;;) {
        int due = -1;
        for (int i = 0; i < 8; ++i) {
            const auto& al = alarms[size_t(i)];
            // Picks the earliest due alarm; on a tie the lower index goes first. The search
            // restarts after each firing, since a callback may have changed the alarms.
            if (al.enabled && al.fire_tick <= now && (due < 0 || al.fire_tick < alarms[size_t(due)].fire_tick)) due = i;
        }
        if (due < 0) break;
        auto& al = alarms[size_t(due)];
        render_to(g, al.fire_tick);
        // Rescheduled before the callback, so a stop or restart issued there is not overwritten.
        // Counting from the due tick, not from now, avoids drift and makes up missed periods: due
        // at 100 with period 10, a call at 125 fires for 100, 110 and 120.
        if (al.period == 0)
            al.enabled = false;
        else
            al.fire_tick += al.period;
        // The alarm number is in the low byte with its argument above: alarm 2 with argument 0x15
        // gives 0x1502.
        if (fire) fire(uint32_t(due) | (uint32_t(al.argument) << 8));
    }
    render_to(g, now);
    update_shared(g);
}

void Snd7::process(Machine& m) {
    RamGuest g(m.ram);
    process(g, m.ticks, m.frames);
}

void Snd7::advance(Machine& m, Subsystems& hook) {
    RamGuest g(m.ram);
    advance(g, m.ticks, [&](uint32_t word) {
        // Looked up at each alarm: the game may change its callback from inside one.
        auto it = m.fifo_callbacks.find(7);
        // Without a callback the alarm is still consumed or rescheduled; only the guest call is
        // left out.
        if (it == m.fifo_callbacks.end() || it->second == 0) return;
        std::array<ext::Arg, 3> args{ext::Arg::of(7), ext::Arg::of(word), ext::Arg::of(0)};
        ext::call(m, hook, it->second, args);
    });
}

// Only brings the sound up to `tick`: no alarm fires and the shared area is not refreshed, unlike
// in `advance`.
void render_to(Machine& m, uint64_t tick) {
    RamGuest g(m.ram);
    m.snd7.render_to(g, tick);
}

}  // namespace vl
