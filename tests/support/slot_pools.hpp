#pragma once
// A stand-in for the GPU compositor's plane and sprite pools that records every call, for the tests of the
// passes that fill them.

#include <cstdint>
#include <span>
#include <vector>

#include "present/pools.hpp"

namespace vl::test {

class RecordingPools : public present::SlotPools {
public:
    struct SlotPut {
        uint32_t s = 0, slot = 0;
        std::vector<uint32_t> words;
    };
    struct SpritePut {
        uint32_t s = 0, engine = 0, oam = 0, width = 0;
        std::vector<uint32_t> words;
    };

    explicit RecordingPools(uint32_t slot_pixels = 0x40000) : slot_pixels_(slot_pixels) {}

    Result<void> compositor(uint32_t s) override {
        scales.push_back(s);
        made = s;
        if (fail) return std::unexpected(Error("pools failed"));
        return {};
    }
    uint32_t plane_slot_pixels() const override { return slot_pixels_; }
    Result<void> put_slot(uint32_t s, uint32_t slot, std::span<const uint32_t> words) override {
        if (fail) return std::unexpected(Error("pools failed"));
        slots.push_back({s, slot, {words.begin(), words.end()}});
        return {};
    }
    Result<void> put_sprite(uint32_t s, uint32_t engine, uint32_t oam, uint32_t width,
                            std::span<const uint32_t> words) override {
        if (fail) return std::unexpected(Error("pools failed"));
        sprites.push_back({s, engine, oam, width, {words.begin(), words.end()}});
        return {};
    }

    bool fail = false;
    uint32_t made = 0;             // the scale of the last compositor call
    std::vector<uint32_t> scales;  // every compositor call
    std::vector<SlotPut> slots;
    std::vector<SpritePut> sprites;

private:
    uint32_t slot_pixels_;
};

}  // namespace vl::test
