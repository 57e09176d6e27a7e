#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> clock_ports{};

}  // namespace vl::natives
