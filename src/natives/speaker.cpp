#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> speaker_ports{};

}  // namespace vl::natives
