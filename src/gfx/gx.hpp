#pragma once
// The 3D geometry engine: receives the words of the command FIFO and of the command ports.

#include <cstdint>

namespace vl {

class Gx {
public:
    void fifo(uint32_t word);
    void port(uint32_t cmd, uint32_t word);
};

}  // namespace vl
