#pragma once
// The native rig set up for the text, speaker and voice natives: the game routines those natives call
// (character length, line tail, byte copy) as small assembled routines, the text settings literal, and
// helpers for strings and the instructions a call charges.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/machine.hpp"
#include "support/native_rig.hpp"

namespace vl::test::text {

constexpr uint32_t settings = 0x02301200;     // the game's text settings; the setting word is at +8
constexpr uint32_t tail_record = 0x02301100;  // the line-tail routine: r0, r1, buffer word on entry, ...
constexpr uint32_t tail_result = tail_record + 12;  // what it returns
constexpr uint32_t tail_flag = tail_record + 16;    // what it writes into the buffer
constexpr uint32_t tail_calls = tail_record + 20;

// Instructions charged so far.
inline uint64_t spent(const Machine& m) { return ChargeMeter::total(m); }

class TextMachine {
public:
    // `prepare` may add code and literal words to the image and files to the folder before the game starts.
    explicit TextMachine(const std::function<void(NativeRig&)>& prepare = {});

    Machine& m() { return rig.machine(); }
    Ram& ram() { return rig.ram(); }

    void set_setting(uint32_t s) { ram().set_u32(settings + 8, s); }
    void put_string(uint32_t at, const std::string& s);

    // A call through the dispatch point with exactly these word arguments.
    uint32_t call(uint32_t address, const std::vector<uint32_t>& words);
    // The instructions a call charges, the nested game code included.
    uint64_t cost(uint32_t address, const std::vector<uint32_t>& words);

    NativeRig rig;
};

}  // namespace vl::test::text
