#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> overlay_ports{};

}  // namespace vl::natives
