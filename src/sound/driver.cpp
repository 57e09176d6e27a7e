/*
 * Runs the sequencer in fixed time steps and mixes its channels into the output. render counts
 * down to the next sequencer frame; driver_frame then runs each player's due ticks, passes track
 * state to the channels and updates them, and the mix uses the result until the next frame.
 * Channels and tracks point at each other, a channel through its owner and a track through its
 * channel list, so both sides must be cleared together when a note or sequence ends.
 */
#include "sound/driver.hpp"

#include <cmath>
#include <vector>

#include "sound/sequence.hpp"

namespace vl::snd {

Driver::Driver(std::shared_ptr<const Source> src, uint32_t rate) : source(std::move(src)), output_rate(rate) {
    global_vars.fill(-1);
}

bool Driver::start_player(uint32_t p, std::shared_ptr<const std::vector<uint8_t>> data, uint64_t offset,
                          uint32_t bank_address, bool prepare_only) {
    if (p > 15) return false;
    // The old sequence ends before the bank is looked up, so an unknown bank leaves the player
    // empty.
    finish_seq(p, true);
    auto bank = source->bank(bank_address);
    if (!bank) return false;
    Seq seq;
    seq.wavearcs = source->bank_wavearcs(bank_address);
    seq.bank = std::move(bank);
    seq.data = std::move(data);
    seq.prepared = prepare_only;
    uint64_t start = offset;
    // An optional header names the tracks to create: FE 03 00 gives mask 0x0003, which creates
    // track 1, and the code starts 3 bytes on. Bit 0 is ignored because track 0 is made in any
    // case. The other tracks exist but do not play yet.
    if (seq.byte_at(offset) == 0xFE) {
        const uint16_t mask = uint16_t(seq.byte_at(offset + 1) | (seq.byte_at(offset + 2) << 8));
        for (int k = 1; k < 16; ++k)
            if (mask & (1u << k)) {
                Track t = fresh_track(0);
                t.playing = false;
                seq.tracks[size_t(k)] = std::move(t);
            }
        start = offset + 3;
    }
    seq.tracks[0] = fresh_track(start);
    players[p] = std::move(seq);
    return true;
}

void Driver::finish_seq(uint32_t p, bool release) {
    if (p > 15 || !players[p]) return;
    Seq seq = std::move(*players[p]);
    players[p].reset();
    for (auto& t : seq.tracks) {
        if (!t) continue;
        for (uint8_t c : t->channels) {
            // Without release the channel keeps sounding with no owner, so no track steers it any
            // more.
            channels[c].owner.reset();
            if (release) channels[c].release();
        }
    }
}

void Driver::idle_finished_channels() {
    for (uint8_t c = 0; c < 16; ++c) {
        Chan& ch = channels[c];
        if (ch.active) continue;
        ch.priority = 0;
        if (!ch.owner) continue;
        auto& seq = players[ch.owner->player];
        if (seq && seq->tracks[ch.owner->track]) std::erase(seq->tracks[ch.owner->track]->channels, c);
        ch.owner.reset();
    }
}

void Driver::driver_frame() {
    // A wave that ran out while mixing ended its channel since the last frame.
    idle_finished_channels();
    for (uint32_t p = 0; p < 16; ++p) {
        if (!players[p]) continue;
        Seq& s = *players[p];
        s.frame_commands.fill(0);
        if (!s.paused && !s.prepared) {
            // Each 240 in the counter is one tick, and the remainder carries over. With the
            // defaults the counter starts at 240, so the first frame ticks; each frame then adds
            // 256 * 120 >> 8 = 120, which gives a tick every second frame.
            const uint32_t ticks = s.tempo_counter / 240;
            s.tempo_counter = uint16_t(s.tempo_counter % 240);
            for (uint32_t i = 0; i < ticks && players[p]; ++i) run_tick(*this, p);
            // A tick may empty the player's slot, so it is checked again and the reference taken
            // anew.
            if (players[p]) {
                Seq& now = *players[p];
                now.tempo_counter = uint16_t(now.tempo_counter + ((uint32_t(now.tempo_ratio) * now.tempo) >> 8));
            }
        }
        if (!players[p]) continue;
        // Paused and prepared players get here too: only their ticks stop, not the updates of
        // their channels.
        for (uint32_t k = 0; k < 16; ++k) {
            const auto& t = players[p]->tracks[k];
            if (t && !t->channels.empty()) update_track_channels(*this, p, k);
        }
    }
    for (Chan& c : channels)
        if (c.active) update_channel(c);
    // Repeated because update_channel may have just ended a channel.
    idle_finished_channels();
    next_random();
}

// Without snd:: the name would find this member and not the free function.
int32_t Driver::read_arg(uint32_t p, uint32_t k, uint8_t type) { return snd::read_arg(*this, p, k, type); }

void Driver::render(float* buffer, size_t samples) {
    const double dt = 1.0 / output_rate;
    const size_t frames = samples / 2;
    size_t f = 0;
    while (f < frames) {
        if (time_to_next_frame <= 0) {
            driver_frame();
            // Added, not assigned, so the overshoot carries into the next stretch and the tempo
            // does not drift. The countdown also lasts between calls, so the buffer size does not
            // affect timing. At 48,000 Hz a stretch is about 250 frames.
            time_to_next_frame += kFrameSeconds;
        }
        // Gains and pans change only in a sequencer frame: work them out once for the frames up to the next.
        std::array<float, 16> to_left{}, to_right{};
        std::array<uint8_t, 16> sounding{};
        size_t count = 0;
        for (uint8_t c = 0; c < 16; ++c) {
            const Chan& ch = channels[c];
            if (!ch.active || !(ch.gain > 0)) continue;
            const float g = ch.gain * ch.player_level;
            // Linear pan: 0 is fully left, 127 fully right, and 64 gives 63/127 to the left and
            // 64/127 to the right.
            to_left[count] = g * float(127 - ch.pan) / 127.0f;
            to_right[count] = g * float(ch.pan) / 127.0f;
            sounding[count++] = c;
        }
        do {
            time_to_next_frame -= dt;
            float left = 0, right = 0;
            for (size_t i = 0; i < count; ++i) {
                Chan& ch = channels[sounding[i]];
                if (!ch.active) continue;  // a wave that ran out in this stretch
                const float v = next_sample(ch, dt);
                left += v * to_left[i];
                right += v * to_right[i];
            }
            // Adds to what is there, so the caller must supply a buffer with defined contents.
            buffer[2 * f] += left * gain;
            buffer[2 * f + 1] += right * gain;
            ++f;
        } while (f < frames && time_to_next_frame > 0);
    }
}

}  // namespace vl::snd
