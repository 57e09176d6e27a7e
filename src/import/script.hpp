#pragma once
// The descrambler of the game's SBIN and TXRC script files, whose key sits in their own header.

#include <cstdint>
#include <span>
#include <vector>

namespace vl::script {

// A copy with every byte from 8 on XORed with the key stream of the header; applying it twice restores
// the input. Checks nothing: the callers test the magic.
std::vector<uint8_t> decrypt(std::span<const uint8_t> data);

}  // namespace vl::script
