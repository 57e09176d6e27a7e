#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> voice_ports{};

}  // namespace vl::natives
