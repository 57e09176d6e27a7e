#pragma once
// ARM/Thumb fixtures: assembles a snippet with arm-none-eabi-as and objcopy -O binary.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vl::test {

enum class Isa { Arm, Thumb };

// The machine code of `source`, assembled for the ARM946E-S at address 0 (use ".org" or
// position-independent code). Fails the calling test with the assembler's messages when it does not assemble.
std::vector<uint8_t> assemble(std::string_view source, Isa isa = Isa::Arm);

// The same code as little-endian 32-bit words (ARM) for readability in tests.
std::vector<uint32_t> assemble_words(std::string_view source);

}  // namespace vl::test
