/*
 * Turns one frame of bits into samples. The envelope, control value, vectors and final checks
 * share one bit reader and one running budget, so their order is fixed; the spectrum is then
 * transformed, scaled and overlapped with the frame before. The last good spectrum, the last half
 * frame and the noise generator carry over between calls, so a channel's frames must be decoded in
 * order.
 */
#include "sound/siren.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "common/saturating.hpp"

namespace vl::siren {

Decoder::Decoder(std::shared_ptr<const Tables> tables, int frame_length)
    : tables_(std::move(tables)), layout_(Layout::for_frame(frame_length)) {
    if (!tables_) broken_invariant("siren decoder made without tables");
    transform_ = TransformTables::read(*tables_, layout_.frame_length);
}

Frame Decoder::decode_frame(std::span<const uint16_t> words, uint32_t bit_count) {
    const Tables& t = *tables_;
    const int n = layout_.frame_length;
    BitReader bits(words);
    int16_t budget = int16_t(uint16_t(bit_count));

    RegionValues index{}, std_dev{};
    decode_envelope(t, bits, budget, layout_.regions, index);
    int16_t shift = magnitude_shift(t, index, layout_.regions, std_dev);

    const int control = int(bits.take(layout_.control_bits));
    budget = sat::sub16(budget, int16_t(layout_.control_bits));
    Categorization cats = categorize(t, budget, layout_, index);
    adjust_categories(cats, control);

    std::array<int16_t, max_frame> coefs{};
    decode_vectors(t, bits, budget, layout_, std_dev, cats.category, random_, coefs);
    const int errors = frame_errors(bits, budget, control, layout_, index);

    // A bad frame repeats the last good spectrum once; a second bad frame in a row gets silence.
    const size_t coded = size_t(layout_.coded());
    if (errors != 0) {
        // Only the spectrum and its shift are replaced: the noise generator keeps the steps the
        // bad frame took, and the overlap below runs as usual.
        std::copy_n(saved_coefs_.begin(), coded, coefs.begin());
        std::fill_n(saved_coefs_.begin(), coded, int16_t(0));
        shift = saved_shift_;
        saved_shift_ = 0;
    } else {
        std::copy_n(coefs.begin(), coded, saved_coefs_.begin());
        saved_shift_ = shift;
    }
    // A 320-sample frame codes 14 regions of 20, 280 coefficients, so the top 40 enter the
    // transform as zero.
    std::fill(coefs.begin() + std::ptrdiff_t(coded), coefs.end(), int16_t(0));

    std::array<int16_t, max_frame> fresh;
    const std::span<int16_t> fresh_n(fresh.data(), size_t(n));
    inverse_dct(transform_, std::span<const int16_t>(coefs.data(), size_t(n)), fresh_n);
    apply_shift(fresh_n, shift);

    Frame frame;
    frame.samples.resize(size_t(n));
    overlap_add(transform_, fresh_n, std::span<int16_t>(old_half_.data(), size_t(n / 2)), frame.samples);
    frame.error = errors != 0;
    return frame;
}

}  // namespace vl::siren
