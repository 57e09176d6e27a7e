#pragma once
// The microphone state of the machine.

#include <cstdint>
#include <vector>

namespace vl {

class Mic {
public:
    // Set when the game asks for microphone samples; the game thread opens the host microphone on it.
    bool wanted = false;
    // Every sample produced since the game thread last took the list.
    std::vector<int16_t> recorded;
};

}  // namespace vl
