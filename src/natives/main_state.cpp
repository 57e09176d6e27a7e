#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> main_state_ports{};

}  // namespace vl::natives
