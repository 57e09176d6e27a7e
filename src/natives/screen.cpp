#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> screen_ports{};

}  // namespace vl::natives
