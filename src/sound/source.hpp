#pragma once
// What the sequence player asks of the sound data it plays: banks and waves by guest address.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "sound/sdat.hpp"

namespace vl::snd {

using WaveArcLinks = std::array<std::optional<uint32_t>, 4>;

class Source {
public:
    virtual ~Source() = default;
    virtual std::shared_ptr<const sdat::Bank> bank(uint32_t bank_address) const = 0;
    // All none when the bank is not known.
    virtual WaveArcLinks bank_wavearcs(uint32_t bank_address) const = 0;
    virtual std::shared_ptr<const sdat::Wave> wave(uint32_t archive_address, uint32_t wave_number) const = 0;
};

}  // namespace vl::snd
