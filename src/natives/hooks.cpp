#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> hooks_ports{};

}  // namespace vl::natives
