#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> text_ports{};

}  // namespace vl::natives
