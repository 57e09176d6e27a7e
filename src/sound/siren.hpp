#pragma once
// The G.722.1 voice decoder (320-sample frames, and 640-sample frames of the 14 kHz extension).
// One Decoder per voice channel; the tables are shared read-only by every decoder.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sound/siren_spectrum.hpp"
#include "sound/siren_tables.hpp"
#include "sound/siren_transform.hpp"

namespace vl::siren {

struct Frame {
    std::vector<int16_t> samples;  // exactly the frame length
    bool error = false;            // the bit stream failed its checks; the frame was concealed
};

class Decoder {
public:
    // A frame length of 320 gives 320-sample frames with 14 regions; any other value 640 with 28,
    // as the game's own decoder treats it.
    Decoder(std::shared_ptr<const Tables> tables, int frame_length);

    // Decodes one frame from its words (bits read from bit 15 down; missing words read as 0).
    // The bit budget is 16-bit like the rest of the arithmetic: only the low 16 bits of the bit
    // count are used, as a signed value.
    Frame decode_frame(std::span<const uint16_t> words, uint32_t bit_count);

    int frame_length() const { return layout_.frame_length; }
    int regions() const { return layout_.regions; }

private:
    std::shared_ptr<const Tables> tables_;
    Layout layout_;
    TransformTables transform_;
    Random random_;
    std::array<int16_t, max_frame> saved_coefs_{};    // of the last good frame
    std::array<int16_t, max_frame / 2> old_half_{};   // second half of the last frame's samples
    int16_t saved_shift_ = 0;                        // magnitude shift of the last good frame
};

}  // namespace vl::siren
