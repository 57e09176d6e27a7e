#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> maps_ports{};

}  // namespace vl::natives
