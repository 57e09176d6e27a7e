#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> oam_ports{};

}  // namespace vl::natives
