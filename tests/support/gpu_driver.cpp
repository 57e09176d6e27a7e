#include "support/gpu_driver.hpp"

#include <dlfcn.h>

namespace vl::test {

void keep_gpu_driver_loaded() {
    static const bool once = [] {
        // Not unloaded even when every other handle is closed; nothing to do where the driver is absent.
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        return true;
    }();
    (void)once;
}

}  // namespace vl::test
