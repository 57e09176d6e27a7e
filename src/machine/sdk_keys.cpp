// What the machine writes for the game without being asked: the key words of every frame and the
// firmware's user settings at power-on.

#include <algorithm>

#include "common/bytes.hpp"
#include "machine/machine.hpp"
#include "machine/sdk.hpp"

namespace vl::sdk {
namespace {

constexpr uint32_t keyinput = 0x04000130;
constexpr uint32_t extra_keys = 0x027FFFA8;  // X, Y and the lid, kept by the second processor
constexpr uint32_t user_info = 0x027FFC80;

}  // namespace

void write_keys(Machine& m) {
    const uint32_t keys = m.keys;
    m.ram.write(keyinput, ~keys & 0x3FF, 2);
    m.ram.write(extra_keys, ((keys & 0x8000) | ((keys >> 10) & 3)) ^ 0x7F, 2);
}

uint16_t crc16(std::span<const uint8_t> data, uint16_t init) {
    uint16_t crc = init;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

std::array<uint8_t, 256> user_info_block() {
    std::array<uint8_t, 256> b{};
    auto set = [&](size_t at, std::initializer_list<uint8_t> v) { std::copy(v.begin(), v.end(), b.begin() + ptrdiff_t(at)); };
    set(0x00, {0x05});                    // version 5
    set(0x03, {0x01});                    // birthday month
    set(0x04, {0x01});                    // birthday day
    set(0x58, {0x00, 0x02, 0x00, 0x02});  // touch calibration: first point raw 0x200, 0x200
    set(0x5C, {0x21, 0x21});              // on screen 33, 33
    set(0x5E, {0x00, 0x0E, 0x00, 0x08});  // second point raw 0xE00, 0x800
    set(0x62, {0xE1, 0x81});              // on screen 225, 129
    set(0x64, {0x00, 0xF8});              // language 0 and flags
    set(0x70, {0x01});                    // update counter
    bytes::store16(b.data() + 0x72, crc16(std::span(b).first(0x70)));
    set(0x74, {0x00, 0x09, 0xBF, 0x4C, 0x50, 0x01, 0xFE, 0x3F});
    return b;
}

void write_user_info(Machine& m) {
    const auto block = user_info_block();
    m.ram.put(user_info, block);
}

}  // namespace vl::sdk
