#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> flags_ports{};

}  // namespace vl::natives
