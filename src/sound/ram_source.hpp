#pragma once
// The banks, wave archives and waves the sound driver found in guest memory, keyed by address.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sound/source.hpp"

namespace vl::snd7 {

class RamSource final : public snd::Source {
public:
    std::shared_ptr<const sdat::Bank> bank(uint32_t bank_address) const override;
    snd::WaveArcLinks bank_wavearcs(uint32_t bank_address) const override;
    std::shared_ptr<const sdat::Wave> wave(uint32_t archive_address, uint32_t wave_number) const override;

    void store_bank(uint32_t address, uint64_t end, sdat::Bank bank, const snd::WaveArcLinks& links);

    // A decoded wave and the end address of its bytes; nothing when the wave does not decode.
    using DecodeWave = std::function<std::optional<std::pair<uint64_t, sdat::Wave>>(uint32_t address)>;
    // Decodes every listed wave not yet cached, then stores the archive's list (replacing an older one).
    // Holds the wave lock, and the archive lock inside it, as a sequence start does.
    void store_archive(uint32_t address, std::vector<uint32_t> entries, const DecodeWave& decode);

    // Forgets everything that overlaps [start, end).
    void purge(uint32_t start, uint32_t end);

    bool has_bank(uint32_t address) const;
    bool has_archive(uint32_t address) const;
    bool has_wave(uint32_t address) const;

private:
    struct BankEntry {
        uint64_t end = 0;
        std::shared_ptr<const sdat::Bank> bank;
        snd::WaveArcLinks links;
    };
    struct WaveEntry {
        uint64_t end = 0;
        std::shared_ptr<const sdat::Wave> wave;
    };
    mutable std::mutex bank_lock_;
    std::map<uint32_t, BankEntry> banks_;
    mutable std::mutex archive_lock_;
    std::map<uint32_t, std::vector<uint32_t>> archives_;
    mutable std::mutex wave_lock_;
    std::map<uint32_t, WaveEntry> waves_;
};

}  // namespace vl::snd7
