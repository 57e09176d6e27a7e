#pragma once
// A machine for the text, speaker and voice natives: a program image with the game routines those natives
// call (character length, line tail, byte copy) as small assembled stubs, the literal words they read, and
// helpers to call a native through the dispatch point and to count the instructions charged.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/ext.hpp"
#include "machine/machine.hpp"
#include "support/program_machine.hpp"

namespace vl::test::text {

constexpr uint32_t settings = 0x02301200;     // the game's text settings; the setting word is at +8
constexpr uint32_t tail_record = 0x02301100;  // the line-tail stub: r0, r1, buffer word on entry, ...
constexpr uint32_t tail_result = tail_record + 12;  // what the stub returns
constexpr uint32_t tail_flag = tail_record + 16;    // what the stub writes into the buffer
constexpr uint32_t tail_calls = tail_record + 20;

// Instructions charged so far (ticks and the sub-tick count together).
inline uint64_t spent(const Machine& m) { return m.ticks * 85 + m.fine; }

class TextMachine {
public:
    // `prepare` may add code and data to the image and files to the folder before the machine is built.
    explicit TextMachine(const std::function<void(ProgramMachine&)>& prepare = {});

    Machine& m() { return game->machine; }
    Ram& ram() { return game->machine.ram; }

    void set_setting(uint32_t s) { ram().set_u32(settings + 8, s); }
    void put_string(uint32_t at, const std::string& s);

    // A call through the dispatch point with exactly these word arguments.
    uint32_t call(uint32_t address, const std::vector<uint32_t>& words);
    uint32_t call_args(uint32_t address, std::vector<ext::Arg>& args);
    // The instructions a call charges, the nested game code included.
    uint64_t cost(uint32_t address, const std::vector<uint32_t>& words);

    ProgramMachine pm;
    std::unique_ptr<Game> game;
};

}  // namespace vl::test::text
