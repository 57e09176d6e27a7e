#pragma once
// The cartridge address space rebuilt from the extracted cartridge files.

namespace vl {

class VirtualRom {
public:
    VirtualRom() = default;
};

}  // namespace vl
