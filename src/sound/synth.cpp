/*
 * Adds up volumes in tenths of a decibel and pitches in 64ths of a semitone, then turns them into
 * a linear gain and a playing rate. All state sits in the channel: the control step writes its
 * frequency, which the sample step uses to move the position. Frequency and gain start at 0, so a
 * control step has to come before the first sample. Samples are returned without gain or pan
 * applied.
 */
#include "sound/synth.hpp"

#include <algorithm>
#include <cmath>

namespace vl::snd {

namespace {

int32_t nearest(double x) { return int32_t(std::round(x)); }  // halves away from zero

std::array<int32_t, 128> build_db_table() {
    std::array<int32_t, 128> t{};
    t[0] = -32768;
    // Entry 64 gives -119. Only entry 1, at about -841, meets the -722 limit; entry 0 is set apart
    // because log10(0) is not finite.
    for (int i = 1; i < 128; ++i) t[size_t(i)] = std::max(nearest(400.0 * std::log10(i / 127.0)), -722);
    return t;
}

// Modulation waveform: one period over 128 steps.
std::array<int32_t, 128> build_sine() {
    std::array<int32_t, 128> s{};
    const double pi = std::acos(-1.0);
    for (int i = 0; i < 128; ++i) {
        int32_t v;
        if (i < 32)
            v = nearest(std::sin(i * pi / 64) * 127);
        else if (i < 64)
            v = nearest(std::sin((64 - i) * pi / 64) * 127);
        else if (i < 96)
            v = -nearest(std::sin((i - 64) * pi / 64) * 127);
        else
            v = -nearest(std::sin((128 - i) * pi / 64) * 127);
        s[size_t(i)] = v;
    }
    return s;
}

}  // namespace

const std::array<int32_t, 128>& sq_db_table() {
    static const std::array<int32_t, 128> table = build_db_table();
    return table;
}

void update_channel(Chan& c) {
    const auto& T = sq_db_table();
    switch (c.envelope_phase) {
    case EnvPhase::Attack:
        // The level is negative and its magnitude shrinks to rate/256 of itself: rate 128 takes
        // -92544 to -46272. Shifting the positive magnitude rounds toward 0, so the level does
        // reach 0; shifting a negative one would stick at -1.
        c.envelope_level = int32_t(-((int64_t(c.attack_rate) * -int64_t(c.envelope_level)) >> 8));
        if (c.envelope_level == 0) c.envelope_phase = EnvPhase::Decay;
        break;
    case EnvPhase::Decay: {
        c.envelope_level -= c.decay_rate;
        // Envelope levels are 128ths of a table unit: sustain 64 gives -119 * 128 = -15232.
        const int32_t floor = T[c.sustain & 0x7F] * 128;
        if (c.envelope_level <= floor) {
            c.envelope_level = floor;
            c.envelope_phase = EnvPhase::Sustain;
        }
        break;
    }
    case EnvPhase::Sustain:
        break;
    case EnvPhase::Release:
        // Saturate: a level far below hearing must not wrap back to full.
        c.envelope_level = int32_t(std::max<int64_t>(int64_t(c.envelope_level) - c.release_rate, INT32_MIN));
        break;
    }

    int64_t sweep = 0;
    if (c.sweep_start != 0 && c.sweep_counter < c.sweep_length) {
        // Fades linearly to 0: start 64 and length 4 give 64, 48, 32, 16.
        sweep = (int64_t(c.sweep_length) - c.sweep_counter) * c.sweep_start / c.sweep_length;
        if (c.sweep_per_frame) ++c.sweep_counter;
    }

    int64_t volume = (c.envelope_level >> 7) + T[c.velocity & 0x7F] + int64_t(c.track_volume) + c.player_fader;
    int64_t pitch = sweep + c.track_pitch + (int64_t(c.key) - c.base_note) * 64;

    int64_t pan_offset = 0;
    if (c.modulation_delay_counter < c.modulation_delay) {
        ++c.modulation_delay_counter;
    } else {
        if (c.modulation_depth != 0) {
            static const std::array<int32_t, 128> sine = build_sine();
            const int64_t s = sine[size_t((c.modulation_phase >> 8) & 0x7F)];
            const int64_t v = int64_t(c.modulation_range) * c.modulation_depth * s;
            if (v != 0) {
                // Depth 127, range 1 and the sine's peak of 127 give 16129, so 63 for pitch, just
                // under a semitone, or 59 for volume.
                const int64_t m = (c.modulation_type == 1 ? v * 60 : v * 64) >> 14;
                if (c.modulation_type == 0)
                    pitch += m;
                else if (c.modulation_type == 1) {
                    if (volume >= -32767) volume += m;
                } else
                    pan_offset = m;
            }
        }
        // The phase holds 128 table steps of 256 each. Speed 16 moves 4 steps a call, a period of
        // 32 calls.
        c.modulation_phase = uint16_t((c.modulation_phase + c.modulation_speed * 64) & 0x7FFF);
    }

    // Only a release ends here, since an attack also starts this low, at -92544 >> 7 = -723.
    if (c.envelope_phase == EnvPhase::Release && volume < -722) {
        c.active = false;
        c.priority = 0;
        return;
    }

    int64_t p = c.instrument_pan + pan_offset;
    if (c.pan_range != 127) p = (p * c.pan_range + 64) >> 7;
    c.pan = uint8_t(std::clamp<int64_t>(c.track_pan + 64 + p, 0, 127));
    if (volume < -722) volume = -723;
    // Dividing by 200 turns tenths of a decibel into an amplitude exponent: -60 gives about 0.497.
    c.gain = float(std::min(std::pow(10.0, double(std::min<int64_t>(volume, 0)) / 200.0), 1.0) * 127.0 / 128.0);
    double base = 0;
    if (c.kind == ChanKind::Wave)
        base = c.wave ? double(c.wave->sample_rate) : 0.0;
    else
        base = 16756991.0 / c.timer;
    // 768 is twelve semitones of 64, so that much pitch doubles the rate.
    c.frequency = std::exp2(double(pitch) / 768.0) * base;
}

float next_sample(Chan& c, double dt) {
    switch (c.kind) {
    case ChanKind::Wave: {
        const sdat::Wave* w = c.wave.get();
        if (!w) return 0.0f;
        const size_t count = w->samples.size();
        // The negated comparison also stops a position that is NaN.
        if (count == 0 || !(c.position < double(count))) {
            c.active = false;
            return 0.0f;
        }
        const size_t i = size_t(c.position);
        const double a = w->samples[i];
        double b = a;
        if (i + 1 < count)
            b = w->samples[i + 1];
        else if (w->loops)
            b = w->samples[std::min<size_t>(w->loop_start, count - 1)];
        const double value = (a + (b - a) * (c.position - double(i))) / 32768.0;
        c.position += c.frequency * dt;
        if (w->loops) {
            const double end = double(std::min<size_t>(w->loop_end, count));
            // Subtracting the loop's length keeps the fraction: with a loop from 100 to 200, 200.5
            // becomes 100.5.
            if (end > double(w->loop_start) && c.position >= end) c.position -= end - double(w->loop_start);
        }
        return float(value);
    }
    case ChanKind::Square: {
        double q = c.position;
        if (q >= 8.0) q = q < 16.0 ? q - 8.0 : std::fmod(q, 8.0);  // the same value; fmod only when far out
        c.position = q + c.frequency * dt;
        if (c.duty >= 7) return 0.0f;
        // A period is eight steps, of which duty + 1 are high: duty 3 gives an even square.
        return std::floor(q) <= double(c.duty) ? 0.5f : -0.5f;
    }
    case ChanKind::Noise: {
        c.position += c.frequency * dt;
        if (!std::isfinite(c.position)) c.position = 0;
        if (c.position >= 1.0) {
            const double whole = std::floor(c.position);
            c.position -= whole;
            // The register repeats every 32767 steps, so a pitch far out of range costs no more than that.
            auto steps = uint32_t(whole < 32767.0 ? whole : std::fmod(whole, 32767.0));
            for (; steps > 0; --steps) {
                const uint16_t r = c.noise_register;
                // Bits 0 and 1 are xored into bit 14: 0x7FFF becomes 0x3FFF. A nonzero register
                // never reaches 0, where it would stay.
                c.noise_register = uint16_t(((((r >> 1) ^ r) & 1) << 14) | (r >> 1));
            }
        }
        return (c.noise_register & 1) ? -0.5f : 0.5f;
    }
    }
    return 0.0f;
}

}  // namespace vl::snd
