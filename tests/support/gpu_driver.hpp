#pragma once
// Keeps Mesa's CPU Vulkan driver loaded to the end of the test process. The loader unloads drivers at exit,
// before the leak check runs, and what the driver keeps for its own life then shows up as leaks from an
// unknown module. Call it before the first GPU instance of a test.

namespace vl::test {

void keep_gpu_driver_loaded();

}  // namespace vl::test
