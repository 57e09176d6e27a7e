#pragma once
// The sound driver of the second processor.

#include <cstdint>
#include <vector>

namespace vl {

class Snd7 {
public:
    // Guest addresses of sound command lists waiting to run, in the order they were sent.
    std::vector<uint32_t> queue;
};

}  // namespace vl
