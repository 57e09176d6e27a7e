/*
 * Starts a note: finds the region the track's instrument plays for the key, takes a channel and
 * fills it in. note_on picks the channel by permission masks, then lowest priority, then lowest
 * gain, and unhooks it from its former owner. The region's envelope goes in first, then
 * apply_track lays the track's overrides and the pitch sweep over it. A tied note skips the search
 * and retunes the channel at the front of the track's list.
 */
#include "sound/note.hpp"

#include <algorithm>
#include <cstdlib>

namespace vl::snd {

namespace {

constexpr std::array<uint8_t, 19> kAttackTable{0, 1, 5, 14, 26, 38, 51, 63, 73, 84, 92, 100, 109, 116, 123, 127, 132, 137, 143};

// Kinds 1 and 4 play waves on any channel, square waves use 8..13, noise 14 and 15.
uint16_t kind_mask(uint8_t kind) {
    switch (kind) {
    case 2: return 0x3F00;
    case 3: return 0xC000;
    default: return 0xFFFF;
    }
}

// Envelope overrides of the track and the pitch sweep, for a new note or a tied one.
void apply_track(Chan& c, const Track& t, uint8_t key, int32_t length) {
    // 0xFF in a track field means no override: the channel keeps the value it has.
    if (t.attack != 0xFF) c.attack_rate = attack_rate(t.attack);
    if (t.decay != 0xFF) c.decay_rate = envelope_rate(t.decay);
    if (t.sustain != 0xFF) c.sustain = t.sustain;
    if (t.release != 0xFF) c.release_rate = envelope_rate(t.release);
    // The sweep starts at the distance from the previous key, 64 units per key: going from key 60
    // to 64 starts it at -256.
    c.sweep_start = (t.portamento ? (int32_t(t.portamento_key) - key) * 64 : 0) + t.sweep_pitch;
    if (t.portamento_time == 0) {
        c.sweep_length = length > 0 ? length : 0x7FFFFFFF;
        c.sweep_per_frame = false;
    } else {
        const int64_t tt = t.portamento_time;
        // Start -256 with time 16 gives 256 * 256 >> 11 = 32. The product can exceed 32 bits,
        // hence the 64-bit operands.
        c.sweep_length = int32_t((std::abs(int64_t(c.sweep_start)) * tt * tt) >> 11);
        c.sweep_per_frame = true;
    }
    c.sweep_counter = 0;
}

}  // namespace

uint8_t attack_rate(uint8_t r) {
    if (r < 109) return uint8_t(255 - r);
    // Values above 127 lie outside the table; they count as 127.
    return kAttackTable[size_t(127 - std::min<uint8_t>(r, 127))];
}

uint16_t envelope_rate(uint8_t r) {
    // 126 must be caught here, as it would divide by zero below. 49 gives 99 and 50 gives 7680 /
    // 76 = 101.
    if (r == 126) return 0x3C00;
    if (r == 127) return 0xFFFF;
    if (r < 50) return uint16_t(2 * r + 1);
    return uint16_t(0x1E00 / (126 - int32_t(r)));
}

void note_on(Driver& d, uint32_t p, uint32_t k, uint8_t key, uint8_t velocity, int32_t length) {
    Seq& s = *d.players[p];
    Track& t = *s.tracks[k];
    // Runs on every way out, so a muted or unplayable note still takes up its time and sets the
    // key the next portamento starts from.
    auto finish = [&] {
        t.portamento_key = key;
        if (t.note_wait) {
            t.wait = length;
            if (length == 0) t.wait_for_channels = true;
        }
    };
    if (t.mute) return finish();

    if (t.tie && !t.channels.empty()) {
        Chan& c = d.channels[t.channels.front()];
        c.key = key;
        c.velocity = velocity;
        apply_track(c, t, key, length);
        return finish();
    }

    if (!s.bank || t.program >= s.bank->instruments.size()) return finish();
    const sdat::Region* region = sdat::region_for(s.bank->instruments[t.program], key);
    if (!region || region->kind < 1 || region->kind > 4) return finish();
    const sdat::Region r = *region;

    const uint16_t allowed = uint16_t(~d.locked_channels & t.allowed_channels & s.allowed_channels & kind_mask(r.kind));
    int best = -1;
    int64_t best_gain = 0;
    for (uint8_t c : kChannelSearchOrder) {
        if (!(allowed & (1u << c))) continue;
        const Chan& ch = d.channels[c];
        // Gains are compared in whole steps of 1/4096; on a tie the channel earlier in the search
        // order stays.
        const int64_t g = int64_t(ch.gain * 4096.0f);
        if (best < 0 || ch.priority < d.channels[size_t(best)].priority ||
            (ch.priority == d.channels[size_t(best)].priority && g < best_gain)) {
            best = c;
            best_gain = g;
        }
    }
    if (best < 0) return finish();
    const uint8_t priority = uint8_t(std::min(int(t.priority) + int(s.priority), 255));
    // The best candidate has the lowest priority, so if it outranks the note, no other channel can
    // be taken either. Equal priority gives way.
    if (priority < d.channels[size_t(best)].priority) return finish();

    Chan& c = d.channels[size_t(best)];
    // The old track must drop the channel before the reset below erases the owner, or it would go
    // on steering the new note.
    if (c.owner) {
        auto& old_seq = d.players[c.owner->player];
        if (old_seq && old_seq->tracks[c.owner->track])
            std::erase(old_seq->tracks[c.owner->track]->channels, uint8_t(best));
    }
    c = Chan{};

    std::shared_ptr<const sdat::Wave> wave;
    if (r.kind == 1 || r.kind == 4) {
        if (r.archive > 3 || !s.wavearcs[r.archive]) return finish();
        wave = d.source->wave(*s.wavearcs[r.archive], r.wave);
        if (!wave) return finish();
        c.kind = ChanKind::Wave;
        c.wave = std::move(wave);
    } else {
        c.kind = r.kind == 2 ? ChanKind::Square : ChanKind::Noise;
        if (r.kind == 2) c.duty = uint8_t(r.wave & 7);
        c.timer = 8006;
    }
    c.owner = ChanOwner{uint8_t(p), uint8_t(k)};
    c.instrument_pan = int32_t(r.pan) - 64;
    c.envelope_level = -92544;
    c.attack_rate = attack_rate(r.attack);
    c.decay_rate = envelope_rate(r.decay);
    c.sustain = r.sustain;
    // -1 means no timed end: run_tick counts down positive values and update_track_channels
    // releases at exactly 0.
    c.note_counter = length > 0 ? length : -1;
    if (r.release == 0xFF) {
        c.note_counter = -1;
        c.release_rate = envelope_rate(0);
    } else {
        c.release_rate = envelope_rate(r.release);
    }
    c.priority = priority;
    c.key = key;
    c.base_note = r.base_note;
    c.velocity = velocity;
    c.pan_range = 127;
    c.active = true;
    c.envelope_phase = EnvPhase::Attack;
    // The newest channel goes to the front, where a tied note looks for it.
    t.channels.insert(t.channels.begin(), uint8_t(best));
    apply_track(c, t, key, length);
    finish();
}

}  // namespace vl::snd
