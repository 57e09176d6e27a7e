/*
 * Keeps decoded banks, archive lists and waves by guest address, with a separate mutex for each of
 * the three maps. The store methods fill the maps, and a wave is looked up through its archive's
 * list. Lookups hand out shared pointers, so purge can drop an entry while a channel still plays
 * its wave.
 */
#include "sound/ram_source.hpp"

namespace vl::snd7 {

std::shared_ptr<const sdat::Bank> RamSource::bank(uint32_t bank_address) const {
    std::lock_guard g(bank_lock_);
    auto it = banks_.find(bank_address);
    return it == banks_.end() ? nullptr : it->second.bank;
}

snd::WaveArcLinks RamSource::bank_wavearcs(uint32_t bank_address) const {
    std::lock_guard g(bank_lock_);
    auto it = banks_.find(bank_address);
    return it == banks_.end() ? snd::WaveArcLinks{} : it->second.links;
}

// The archive lock is released before the wave lock is taken: store_archive nests them in the
// opposite order, and holding both here could deadlock.
std::shared_ptr<const sdat::Wave> RamSource::wave(uint32_t archive_address, uint32_t wave_number) const {
    uint32_t address = 0;
    {
        std::lock_guard g(archive_lock_);
        auto it = archives_.find(archive_address);
        if (it == archives_.end() || wave_number >= it->second.size()) return nullptr;
        address = it->second[wave_number];
    }
    std::lock_guard g(wave_lock_);
    auto it = waves_.find(address);
    return it == waves_.end() ? nullptr : it->second.wave;
}

void RamSource::store_bank(uint32_t address, uint64_t end, sdat::Bank bank, const snd::WaveArcLinks& links) {
    std::lock_guard g(bank_lock_);
    banks_[address] = BankEntry{end, std::make_shared<const sdat::Bank>(std::move(bank)), links};
}

void RamSource::store_archive(uint32_t address, std::vector<uint32_t> entries, const DecodeWave& decode) {
    std::lock_guard waves(wave_lock_);
    for (uint32_t x : entries) {
        if (x == 0 || waves_.contains(x)) continue;
        // decode runs under the wave lock, so it must not call wave() or has_wave(). A failed
        // decode leaves no entry and is tried again at the next store.
        if (auto w = decode(x)) waves_[x] = WaveEntry{w->first, std::make_shared<const sdat::Wave>(std::move(w->second))};
    }
    std::lock_guard archives(archive_lock_);
    archives_[address] = std::move(entries);
}

void RamSource::purge(uint32_t start, uint32_t end) {
    {
        std::lock_guard g(bank_lock_);
        std::erase_if(banks_, [&](const auto& e) { return e.first < end && start < e.second.end; });
    }
    {
        std::lock_guard g(wave_lock_);
        std::erase_if(waves_, [&](const auto& e) { return e.first < end && start < e.second.end; });
    }
    std::lock_guard g(archive_lock_);
    // Lists carry no end address; 60 bytes from the start count as theirs, whatever their length.
    // The 64-bit sum cannot wrap near the top of the address space.
    std::erase_if(archives_, [&](const auto& e) { return e.first < end && uint64_t(start) < uint64_t(e.first) + 60; });
}

bool RamSource::has_bank(uint32_t address) const {
    std::lock_guard g(bank_lock_);
    return banks_.contains(address);
}
bool RamSource::has_archive(uint32_t address) const {
    std::lock_guard g(archive_lock_);
    return archives_.contains(address);
}
bool RamSource::has_wave(uint32_t address) const {
    std::lock_guard g(wave_lock_);
    return waves_.contains(address);
}

}  // namespace vl::snd7
