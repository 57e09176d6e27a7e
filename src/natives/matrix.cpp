#include "natives/ports.hpp"

namespace vl::natives {

const std::span<const Port> matrix_ports{};

}  // namespace vl::natives
