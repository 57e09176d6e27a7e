/*
 * Interprets the command bytes of a sequence's 16 track slots. run_tick counts down notes, sweeps
 * and waits, then lets each ready track run commands until it waits, stops or spends its budget.
 * run_command decodes prefixes and arguments and passes the work to note_on, variable_op or
 * parameter_op. update_track_channels copies the track's mixed settings to its channels and
 * releases notes whose counter has reached 0, so run_tick's countdown takes effect there.
 */
#include "sound/sequence.hpp"

#include <algorithm>

#include "sound/note.hpp"

namespace vl::snd {

namespace {

uint8_t next_byte(const Seq& s, Track& t) { return s.byte_at(t.position++); }

uint32_t read_offset24(const Seq& s, Track& t) {
    uint32_t v = next_byte(s, t);
    v |= uint32_t(next_byte(s, t)) << 8;
    v |= uint32_t(next_byte(s, t)) << 16;
    return v;
}

// Numbers 0..15 are the sequence's own variables; higher ones wrap onto the 16 global ones, so 16
// is global 0 and 35 global 3.
int16_t& variable(Driver& d, Seq& s, uint8_t b) { return b < 16 ? s.local_vars[b] : d.global_vars[b & 15]; }

// Works in 64 bits and stores the low 16, so 32767 + 1 becomes -32768. Comparisons set the track's
// flag and return before the store.
void variable_op(Driver& d, Seq& s, Track& t, uint8_t op, uint8_t b, int32_t v) {
    int16_t& var = variable(d, s, b);
    const int64_t x = var;
    int64_t r = x;
    switch (op) {
    case 0xB0: r = v; break;
    case 0xB1: r = x + v; break;
    case 0xB2: r = x - v; break;
    case 0xB3: r = x * v; break;
    case 0xB4:
        if (v == 0) return;
        r = x / v;
        break;
    case 0xB5:
        // A negative count shifts right and keeps the sign: -8 by -1 gives -4. Counts are capped
        // at 31, and the left shift goes through unsigned to handle negative values.
        r = v < 0 ? x >> std::min<int64_t>(-int64_t(v), 31) : int64_t(uint64_t(x) << std::min<int64_t>(v, 31));
        break;
    case 0xB6: {
        const int64_t rnd = d.next_random() >> 16;
        // For a 16-bit rnd, v = 9 gives 0 to 9 and v = -9 gives 0 to -9, both ends included.
        r = v >= 0 ? ((int64_t(v) + 1) * rnd) >> 16 : -(((-int64_t(v) + 1) * rnd) >> 16);
        break;
    }
    case 0xB8: t.comparison = x == v; return;
    case 0xB9: t.comparison = x >= v; return;
    case 0xBA: t.comparison = x > v; return;
    case 0xBB: t.comparison = x <= v; return;
    case 0xBC: t.comparison = x < v; return;
    case 0xBD: t.comparison = x != v; return;
    default: return;  // 0xB7
    }
    var = int16_t(uint16_t(uint64_t(r)));
}

void parameter_op(Driver& d, Seq& s, Track& t, uint8_t op, uint8_t v) {
    switch (op) {
    case 0xC0: t.pan = int8_t(uint8_t(v - 64)); break;
    case 0xC1: t.volume = v; break;
    case 0xC2: s.volume = v; break;
    case 0xC3: t.transpose = int8_t(v); break;
    case 0xC4: t.pitch_bend = int8_t(v); break;
    case 0xC5: t.bend_range = v; break;
    case 0xC6: t.priority = v; break;
    case 0xC7: t.note_wait = v & 1; break;
    case 0xC8:
        t.tie = v & 1;
        // Switching the tie on or off lets go of the current channels, so the next note starts a
        // fresh one, which later tied notes reuse.
        release_channels(d, t);
        break;
    case 0xC9:
        t.portamento_key = uint8_t(v + uint8_t(t.transpose));
        t.portamento = true;
        break;
    case 0xCA: t.modulation_depth = v; break;
    case 0xCB: t.modulation_speed = v; break;
    case 0xCC: t.modulation_type = v; break;
    case 0xCD: t.modulation_range = v; break;
    case 0xCE: t.portamento = v & 1; break;
    case 0xCF: t.portamento_time = v; break;
    case 0xD0: t.attack = v; break;
    case 0xD1: t.decay = v; break;
    case 0xD2: t.sustain = v; break;
    case 0xD3: t.release = v; break;
    case 0xD4:
        // Stores the position after this command together with the count; 0xFC jumps back to it.
        // Loops and calls share the three stack levels, and a fourth is ignored.
        if (t.stack_depth < 3) {
            t.return_stack[t.stack_depth] = t.position;
            t.loop_counts[t.stack_depth] = v;
            ++t.stack_depth;
        }
        break;
    case 0xD5: t.expression = v; break;
    case 0xD7: t.mute = v & 1; break;
    default: break;
    }
}

// Runs one command of track k of player p, prefixes included.
void run_command(Driver& d, uint32_t p, uint32_t k) {
    Seq& s = *d.players[p];
    Track& t = *s.tracks[k];
    uint8_t op = next_byte(s, t);
    // Prefixes are recognised in the order 0xA2, 0xA0, 0xA1. A command whose condition fails still
    // reads its arguments, or the track would go on in the middle of them.
    bool execute = true;
    int arg_type = -1;
    if (op == 0xA2) {
        execute = t.comparison;
        op = next_byte(s, t);
    }
    if (op == 0xA0) {
        arg_type = ArgRandom;
        op = next_byte(s, t);
    }
    if (op == 0xA1) {
        arg_type = ArgVariable;
        op = next_byte(s, t);
    }
    // A prefix changes how the last argument is read; fixed bytes before it, such as the velocity,
    // stay plain bytes.
    auto arg = [&](uint8_t default_type) {
        return d.read_arg(p, k, arg_type < 0 ? default_type : uint8_t(arg_type));
    };

    if (op < 0x80) {
        const uint8_t velocity = next_byte(s, t);
        const int32_t length = arg(ArgVarLen);
        if (execute) {
            const int key = std::clamp(int(op) + t.transpose, 0, 127);
            note_on(d, p, k, uint8_t(key), velocity, length);
        }
        return;
    }
    switch (op) {
    case 0x80: {
        const int32_t v = arg(ArgVarLen);
        if (execute) t.wait = v;
        return;
    }
    case 0x81: {
        const int32_t v = arg(ArgVarLen);
        if (execute && v <= 0xFFFF) t.program = uint16_t(v);
        return;
    }
    case 0x93: {
        const uint8_t n = next_byte(s, t);
        const uint32_t offset = read_offset24(s, t);
        // A track can neither restart itself nor open an empty slot. The target's channels are
        // released first, because the fresh track starts without a record of them.
        if (execute && n != k && n < 16 && s.tracks[n]) {
            release_channels(d, *s.tracks[n]);
            s.tracks[n] = fresh_track(offset);
        }
        return;
    }
    case 0x94: {
        const uint32_t offset = read_offset24(s, t);
        if (execute) t.position = offset;
        return;
    }
    case 0x95: {
        const uint32_t offset = read_offset24(s, t);
        if (execute && t.stack_depth < 3) {
            // The offset has been read by now, so the saved position is the next command. With a
            // full stack the call is skipped and the track goes on there.
            t.return_stack[t.stack_depth++] = t.position;
            t.position = offset;
        }
        return;
    }
    case 0xE0: {
        const int32_t v = arg(ArgU16);
        if (execute) t.modulation_delay = uint16_t(v);
        return;
    }
    case 0xE1: {
        const int32_t v = arg(ArgU16);
        if (execute) s.tempo = uint16_t(v);
        return;
    }
    case 0xE3: {
        const int32_t v = arg(ArgU16);
        if (execute) t.sweep_pitch = int16_t(uint16_t(v));
        return;
    }
    case 0xFC:
        if (execute && t.stack_depth > 0) {
            const uint64_t i = t.stack_depth - 1;
            uint8_t c = t.loop_counts[i];
            // A count of 0 repeats without end. A count of 3 plays the body three times: 3 to 2
            // and 2 to 1 jump back, 1 to 0 drops the level and goes on.
            if (c == 0) {
                t.position = t.return_stack[i];
            } else if (--c == 0) {
                t.stack_depth = i;
            } else {
                t.loop_counts[i] = c;
                t.position = t.return_stack[i];
            }
        }
        return;
    case 0xFD:
        if (execute && t.stack_depth > 0) t.position = t.return_stack[--t.stack_depth];
        return;
    case 0xFF:
        if (execute) {
            t.playing = false;
            release_channels(d, t);
        }
        return;
    default: break;
    }
    if (op >= 0xB0 && op <= 0xBD) {
        const uint8_t b = next_byte(s, t);
        int32_t v = arg(ArgU16);
        // A plain argument is sign-extended, so 0xFFFF means -1; random and variable values arrive
        // signed.
        if (arg_type < 0) v = int16_t(uint16_t(v));
        if (execute) variable_op(d, s, t, op, b, v);
    } else if (op >= 0xC0 && op <= 0xDF) {
        const int32_t v = arg(ArgU8);
        if (execute) parameter_op(d, s, t, op, uint8_t(v));
    }
}

}  // namespace

Track fresh_track(uint64_t position) {
    Track t;
    t.playing = true;
    t.position = position;
    return t;
}

// Clearing the owner and the list cuts the channels loose: they play out their release without
// further updates from the track.
void release_channels(Driver& d, Track& t) {
    for (uint8_t c : t.channels) {
        d.channels[c].release();
        d.channels[c].owner.reset();
    }
    t.channels.clear();
}

int32_t read_arg(Driver& d, uint32_t p, uint32_t k, uint8_t type) {
    Seq& s = *d.players[p];
    Track& t = *s.tracks[k];
    switch (type) {
    case ArgU8: return next_byte(s, t);
    case ArgU16: {
        // The low byte gets a statement of its own, since C++ does not fix which operand of | is
        // evaluated first.
        const uint32_t lo = next_byte(s, t);
        return int32_t(lo | (uint32_t(next_byte(s, t)) << 8));
    }
    case ArgVarLen: {
        uint32_t v = 0;
        // Seven bits per byte, highest first, with bit 7 meaning more follow: 0x81 0x00 is 128.
        // The byte limit ends a run of continuation bytes.
        for (int i = 0; i < kMaxVarLenBytes; ++i) {
            const uint8_t b = next_byte(s, t);
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        return int32_t(v);
    }
    case ArgRandom: {
        const uint32_t a = next_byte(s, t);
        const int32_t lo = int16_t(uint16_t(a | (uint32_t(next_byte(s, t)) << 8)));
        const uint32_t b = next_byte(s, t);
        const int32_t hi = int16_t(uint16_t(b | (uint32_t(next_byte(s, t)) << 8)));
        const uint32_t r = d.next_random() >> 16;
        // 32-bit wrapping product, then an arithmetic shift, as the console's code computes it.
        const int32_t scaled = int32_t((uint32_t(hi) - uint32_t(lo) + 1u) * r);
        return int32_t(uint32_t(lo) + uint32_t(scaled >> 16));
    }
    default: {
        const uint8_t b = next_byte(s, t);
        return variable(d, s, b);
    }
    }
}

void run_tick(Driver& d, uint32_t p) {
    Seq& s = *d.players[p];
    ++s.tick_count;
    bool any_active = false;
    for (uint32_t k = 0; k < 16; ++k) {
        if (!s.tracks[k] || !s.tracks[k]->playing) continue;
        any_active = true;
        Track& t = *s.tracks[k];
        for (uint8_t c : t.channels) {
            Chan& ch = d.channels[c];
            if (ch.note_counter > 0) --ch.note_counter;
            // Counts sweeps that are timed in ticks; those with a portamento time are marked per
            // frame and left alone here.
            if (!ch.sweep_per_frame && ch.sweep_counter < ch.sweep_length) ++ch.sweep_counter;
        }
        if (t.wait_for_channels) {
            // A note of length 0 holds the track until its channel list is empty.
            if (!t.channels.empty()) continue;
            t.wait_for_channels = false;
        }
        // When the wait reaches 0 the commands run in the same tick, so a wait of 48 set now ends
        // 48 ticks later.
        if (t.wait > 0) {
            --t.wait;
            if (t.wait != 0) continue;
        }
        // A reference into the sequence, so the count carries over between ticks and is not reset
        // here. It stops a loop without waits from hanging the tick; the track later resumes at
        // its saved position.
        uint32_t& budget_used = s.frame_commands[k];
        for (; budget_used < kMaxCommandsPerTrackFrame && t.wait == 0 && !t.wait_for_channels && t.playing;
             ++budget_used)
            run_command(d, p, k);
    }
    // A track that ends during this tick still counted as active, so the sequence finishes one
    // tick later.
    if (!any_active) {
        d.finish_seq(p, false);
        for (Chan& c : d.channels)
            if (c.owner && c.owner->player == p) c.owner.reset();
    }
}

void update_track_channels(Driver& d, uint32_t p, uint32_t k) {
    const auto& T = sq_db_table();
    const Seq& s = *d.players[p];
    const Track& t = *s.tracks[k];
    int32_t volume = T[s.volume & 0x7F] + T[t.volume & 0x7F] + T[t.expression & 0x7F] + t.extra_fader;
    // Sums below -32767 collapse to the single value -32768.
    if (volume < -32767) volume = -32768;
    // Scales with rounding: range 64 and pan 63 give 32. 127 skips the scaling, which would turn
    // -64 into -63.
    int32_t pan = t.pan_range == 127 ? t.pan : (int32_t(t.pan_range) * t.pan + 64) >> 7;
    pan = std::clamp(pan + t.extra_pan, -128, 127);
    const int32_t pitch = ((int32_t(t.bend_range) * t.pitch_bend) >> 1) + t.extra_pitch;
    for (uint8_t c : t.channels) {
        Chan& ch = d.channels[c];
        ch.player_fader = s.extra_fader;
        // A releasing channel still follows the player's fader but keeps its last track settings.
        if (ch.envelope_phase == EnvPhase::Release) continue;
        ch.track_volume = volume;
        ch.track_pitch = pitch;
        ch.track_pan = pan;
        ch.pan_range = t.pan_range;
        ch.modulation_type = t.modulation_type;
        ch.modulation_speed = t.modulation_speed;
        ch.modulation_depth = t.modulation_depth;
        ch.modulation_range = t.modulation_range;
        ch.modulation_delay = t.modulation_delay;
        if (ch.note_counter == 0) ch.release();
    }
}

}  // namespace vl::snd
