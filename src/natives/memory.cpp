#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> memory_ports{};

}  // namespace vl::natives
