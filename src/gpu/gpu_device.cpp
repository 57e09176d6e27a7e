// Instance, adapter, device and queue: submission in serial order on one timeline semaphore, staged queue
// writes, and the release of what finished work held.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "gpu/gpu_vk.hpp"

namespace vl::gpu {
namespace detail {
namespace {

// Brings up Vulkan from instance to adapter to device, then moves data and work through one queue.
// A queue write copies the caller's bytes into a mapped staging chunk and records the copy into a
// shared pending command buffer; the next submission sends that buffer ahead of the caller's own.
// Each successful submission gets the next serial, which the timeline semaphore reaches when the
// GPU is done, and collect_locked then frees its command buffers, recycles its chunks and drops
// its references. Methods ending in _locked expect the caller to hold DeviceState::m.
constexpr uint64_t chunk_size = 4u << 20;
// Counts chunks, not bytes: eight of the usual 4 MiB hold 32 MiB, while chunks made for larger
// writes can hold more. collect_locked destroys what exceeds it.
constexpr size_t free_chunks_kept = 8;

// Process-wide and atomic, since fail_next_staging sets it without a device lock and the next
// make_chunk on whichever device takes it.
std::atomic<StagingFault> staging_fault{StagingFault::None};

// The fault a test asked for, once.
StagingFault take_staging_fault() {
    // The plain load keeps the usual case cheap. The exchange then settles races: if two threads
    // both see a fault here, one gets it and the other gets None.
    if (staging_fault.load(std::memory_order_relaxed) == StagingFault::None) return StagingFault::None;
    return staging_fault.exchange(StagingFault::None);
}

// Runs inside the Vulkan call that raised the message, possibly on several threads at once, hence
// the lock. It is the instance's own mutex, so a caller already holding a device's mutex does not
// deadlock. The text is copied because the callback data ends with the call, and VK_FALSE lets the
// triggering call go on.
VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                          VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                          void* user) {
    if (severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) return VK_FALSE;
    auto* inst = static_cast<InstanceState*>(user);
    std::lock_guard lock(inst->m);
    inst->messages.emplace_back(data->pMessage ? data->pMessage : "");
    return VK_FALSE;
}

bool has_layer(const char* name) {
    uint32_t n = 0;
    vkEnumerateInstanceLayerProperties(&n, nullptr);
    std::vector<VkLayerProperties> layers(n);
    vkEnumerateInstanceLayerProperties(&n, layers.data());
    return std::any_of(layers.begin(), layers.end(), [&](const auto& l) { return std::strcmp(l.layerName, name) == 0; });
}

bool has_instance_extension(const char* name) {
    uint32_t n = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> ext(n);
    vkEnumerateInstanceExtensionProperties(nullptr, &n, ext.data());
    return std::any_of(ext.begin(), ext.end(), [&](const auto& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// maxBufferSize lives in the Vulkan 1.3 properties chained through pNext, so the adapter must be
// 1.3 or newer; request_adapter skips older ones before calling this.
Limits limits_of(VkPhysicalDevice p) {
    VkPhysicalDeviceVulkan13Properties p13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES};
    VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &p13};
    vkGetPhysicalDeviceProperties2(p, &props);
    const VkPhysicalDeviceLimits& l = props.properties.limits;
    Limits out;
    out.max_texture_dimension_2d = l.maxImageDimension2D;
    out.max_bind_groups = l.maxBoundDescriptorSets;
    out.max_uniform_buffer_binding_size = l.maxUniformBufferRange;
    out.max_storage_buffer_binding_size = l.maxStorageBufferRange;
    out.max_buffer_size = p13.maxBufferSize;
    out.max_storage_buffers_per_shader_stage = l.maxPerStageDescriptorStorageBuffers;
    out.max_compute_invocations_per_workgroup = l.maxComputeWorkGroupInvocations;
    // One number has to hold for all three axes, so the smallest wins: 65535, 65535 and 1024 give
    // 1024.
    out.max_compute_workgroups_per_dimension =
        std::min({l.maxComputeWorkGroupCount[0], l.maxComputeWorkGroupCount[1], l.maxComputeWorkGroupCount[2]});
    return out;
}

// The default limits, never above what the adapter has, with the adapter's own buffer-size limits.
Limits device_limits(const Limits& adapter) {
    // Starts from the defaults that Limits constructs, so each min can lower a value but not raise
    // it.
    Limits d;
    d.max_texture_dimension_2d = std::min(d.max_texture_dimension_2d, adapter.max_texture_dimension_2d);
    d.max_bind_groups = std::min(d.max_bind_groups, adapter.max_bind_groups);
    d.max_uniform_buffer_binding_size = std::min(d.max_uniform_buffer_binding_size, adapter.max_uniform_buffer_binding_size);
    d.max_storage_buffers_per_shader_stage =
        std::min(d.max_storage_buffers_per_shader_stage, adapter.max_storage_buffers_per_shader_stage);
    d.max_compute_invocations_per_workgroup =
        std::min(d.max_compute_invocations_per_workgroup, adapter.max_compute_invocations_per_workgroup);
    d.max_compute_workgroups_per_dimension =
        std::min(d.max_compute_workgroups_per_dimension, adapter.max_compute_workgroups_per_dimension);
    d.max_storage_buffer_binding_size = adapter.max_storage_buffer_binding_size;
    d.max_buffer_size = adapter.max_buffer_size;
    return d;
}

int preference(VkPhysicalDeviceType t) {
    switch (t) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return 3;
        default: return 4;
    }
}

bool supports_depth_stencil(VkPhysicalDevice p, VkFormat f) {
    VkFormatProperties props;
    vkGetPhysicalDeviceFormatProperties(p, f, &props);
    const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    return (props.optimalTilingFeatures & need) == need;
}

}  // namespace

// The messenger goes first because it belongs to the instance. Its destroy function comes from an
// extension, so it is looked up at run time.
InstanceState::~InstanceState() {
    if (messenger) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy) destroy(instance, messenger, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
}

// Waits for all earlier commands in submission order and makes their writes visible to later
// commands and to host reads. It names no resource, so callers need not track what was touched,
// and it changes no image layout.
void full_barrier(VkCommandBuffer cb) {
    VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &b, 0, nullptr, 0,
                         nullptr);
}

// Tries want and prefer together, then want alone, so prefer is a wish and want a requirement.
// Null stands for both a missing memory type and a failed allocation, and callers must check for
// it.
VkDeviceMemory DeviceState::allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags want,
                                     VkMemoryPropertyFlags prefer) {
    // Bit i of memoryTypeBits says whether type i suits the resource: 0b0110 admits types 1 and 2.
    // The lowest index that also has the flags wins.
    auto pick = [&](VkMemoryPropertyFlags flags) -> int {
        for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
            if ((req.memoryTypeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) return int(i);
        return -1;
    };
    int type = pick(want | prefer);
    if (type < 0) type = pick(want);
    if (type < 0) return VK_NULL_HANDLE;
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = req.size;
    info.memoryTypeIndex = uint32_t(type);
    VkDeviceMemory mem = VK_NULL_HANDLE;
    if (vkAllocateMemory(device, &info, nullptr, &mem) != VK_SUCCESS) return VK_NULL_HANDLE;
    return mem;
}

// Depends on the device because Depth24PlusStencil8 maps to whichever depth format request_device
// found supported.
VkFormat DeviceState::vk_format(TextureFormat f) const {
    switch (f) {
        case TextureFormat::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
        case TextureFormat::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
        case TextureFormat::Rgba32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
        case TextureFormat::R32Uint: return VK_FORMAT_R32_UINT;
        case TextureFormat::R32Float: return VK_FORMAT_R32_SFLOAT;
        case TextureFormat::Rgba32Uint: return VK_FORMAT_R32G32B32A32_UINT;
        case TextureFormat::Depth24PlusStencil8: return depth_format;
    }
    return VK_FORMAT_UNDEFINED;
}

// Opens the shared upload buffer on first use and returns the same one until submit_locked takes
// it, so many writes travel in one submission.
VkCommandBuffer DeviceState::pending_locked() {
    if (pending) return pending;
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device, &info, &pending) != VK_SUCCESS) broken_invariant("GPU: no command buffer");
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(pending, &begin);
    // Orders the coming uploads after work already submitted, which may still read or write their
    // targets.
    full_barrier(pending);
    return pending;
}

// Accepts a partly built chunk, as make_chunk's error paths need, and resets it so a second call
// does nothing.
void DeviceState::destroy_chunk(StagingChunk& c) {
    if (c.buffer) vkDestroyBuffer(device, c.buffer, nullptr);
    if (c.memory) vkFreeMemory(device, c.memory, nullptr);
    c = StagingChunk{};
}

// Builds a buffer with host-visible memory that stays mapped for the chunk's life. On each failure
// after the buffer exists, destroy_chunk releases what has been made so far.
Result<StagingChunk> DeviceState::make_chunk(uint64_t size) {
    StagingChunk c;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (vkCreateBuffer(device, &info, nullptr, &c.buffer) != VK_SUCCESS)
        return fail(fmt::format("GPU staging buffer of {} bytes could not be made", size));
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, c.buffer, &req);
    // Taken once and kept, since the two checks below ask about different steps. A fault is used
    // up here even if a real error comes first.
    const StagingFault fault = take_staging_fault();
    // Skipping the allocation leaves memory null, so a requested fault runs the same cleanup as a
    // real shortage. Coherent memory needs no flush after the memcpy in the write methods.
    if (fault != StagingFault::Allocation)
        c.memory = allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!c.memory) {
        destroy_chunk(c);
        return fail(fmt::format("GPU out of memory for a staging buffer of {} bytes", size));
    }
    if (const VkResult r = vkBindBufferMemory(device, c.buffer, c.memory, 0); r != VK_SUCCESS) {
        destroy_chunk(c);
        return fail(fmt::format("GPU staging buffer of {} bytes could not be bound (VkResult {})", size, int(r)));
    }
    void* p = nullptr;
    const VkResult r = fault == StagingFault::Map ? VK_ERROR_MEMORY_MAP_FAILED
                                                  : vkMapMemory(device, c.memory, 0, VK_WHOLE_SIZE, 0, &p);
    if (r != VK_SUCCESS || !p) {
        destroy_chunk(c);
        return fail(fmt::format("GPU staging buffer of {} bytes could not be mapped (VkResult {})", size, int(r)));
    }
    c.mapped = static_cast<uint8_t*>(p);
    c.size = size;
    return c;
}

// Reserves space in the current chunk, or moves on to a recycled or new one. The returned pointer
// is to the chunk member itself, so it must be used before the next stage_locked or submit_locked
// call, which may put another chunk there.
Result<std::pair<StagingChunk*, uint64_t>> DeviceState::stage_locked(uint64_t size) {
    // Rounds up to 16, the largest texel size, so that each offset meets Vulkan's rule that a
    // buffer-to-image copy starts on a multiple of the texel size: 20 becomes 32 and 32 stays 32.
    const uint64_t aligned = (size + 15) & ~uint64_t(15);
    if (chunk.buffer && chunk.used + aligned <= chunk.size) {
        const uint64_t at = chunk.used;
        chunk.used += aligned;
        return std::pair{&chunk, at};
    }
    // Copies recorded in the pending buffer still read the full chunk, so it is parked until their
    // submission completes. The exchange leaves chunk empty, a valid state if make_chunk then
    // fails.
    if (chunk.buffer) pending_chunks.push_back(std::exchange(chunk, StagingChunk{}));
    const uint64_t want = std::max(chunk_size, aligned);
    auto it = std::find_if(free_chunks.begin(), free_chunks.end(), [&](const StagingChunk& c) { return c.size >= want; });
    if (it != free_chunks.end()) {
        chunk = *it;
        free_chunks.erase(it);
    } else {
        auto made = make_chunk(want);
        if (!made) return std::unexpected(made.error());
        chunk = *made;
    }
    chunk.used = aligned;
    return std::pair{&chunk, uint64_t(0)};
}

// Releases finished work without waiting. If the counter cannot be read, nothing is freed and a
// later call tries again.
void DeviceState::collect_locked() {
    uint64_t done = 0;
    if (vkGetSemaphoreCounterValue(device, timeline, &done) != VK_SUCCESS) return;
    // Serials rise from front to back, so the first unfinished entry ends the loop: with done at 5
    // and serials 4, 5 and 6, the first two go.
    while (!in_flight.empty() && in_flight.front().serial <= done) {
        InFlight f = std::move(in_flight.front());
        in_flight.pop_front();
        if (!f.buffers.empty()) vkFreeCommandBuffers(device, pool, uint32_t(f.buffers.size()), f.buffers.data());
        for (auto& c : f.chunks) {
            c.used = 0;
            if (free_chunks.size() < free_chunks_kept) free_chunks.push_back(c);
            else destroy_chunk(c);
        }
        // f.refs end here: no object's destructor takes the lock.
    }
}

// Sends the pending uploads and the given buffers as one submission that signals the next serial.
// A failed submission sets lost, and later calls are refused at once.
Result<void> DeviceState::submit_locked(std::vector<VkCommandBuffer> buffers, std::vector<std::shared_ptr<void>> refs) {
    if (lost) return fail("GPU device lost");
    InFlight f;
    if (pending) {
        vkEndCommandBuffer(pending);
        // Uploads go in front, so a command buffer sees data written at any time before its
        // submit, even after it was encoded.
        buffers.insert(buffers.begin(), std::exchange(pending, VK_NULL_HANDLE));
        f.refs = std::move(pending_refs);
        pending_refs.clear();
    }
    if (chunk.buffer && chunk.used) pending_chunks.push_back(std::exchange(chunk, StagingChunk{}));
    f.chunks = std::move(pending_chunks);
    pending_chunks.clear();
    if (buffers.empty()) return {};
    // The timeline starts at 0, so the first serial is 1 and submitted == 0 means nothing was
    // sent. submitted moves on only after success, since a wait for a serial that was never queued
    // would not end.
    f.serial = submitted + 1;
    f.buffers = buffers;
    for (auto& r : refs) f.refs.push_back(std::move(r));

    VkTimelineSemaphoreSubmitInfo timeline_info{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
    timeline_info.signalSemaphoreValueCount = 1;
    // Points into f, so f may be moved into in_flight only after vkQueueSubmit has returned.
    timeline_info.pSignalSemaphoreValues = &f.serial;
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO, &timeline_info};
    info.commandBufferCount = uint32_t(buffers.size());
    info.pCommandBuffers = buffers.data();
    info.signalSemaphoreCount = 1;
    info.pSignalSemaphores = &timeline;
    const VkResult r = vkQueueSubmit(queue, 1, &info, VK_NULL_HANDLE);
    if (r != VK_SUCCESS) {
        lost = true;
        // Nothing was queued: the work and what it held can go now.
        vkFreeCommandBuffers(device, pool, uint32_t(buffers.size()), buffers.data());
        for (auto& c : f.chunks) destroy_chunk(c);
        return fail(fmt::format("GPU submission failed (VkResult {})", int(r)));
    }
    submitted = f.serial;
    in_flight.push_back(std::move(f));
    collect_locked();
    return {};
}

// Flushes pending uploads, then blocks until the last serial is reached. The mutex stays held
// throughout, so other threads that need it wait too.
Result<void> DeviceState::wait_locked() {
    if (pending) {
        if (auto r = submit_locked({}, {}); !r) return r;
    }
    if (submitted == 0) return {};
    VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    info.semaphoreCount = 1;
    info.pSemaphores = &timeline;
    info.pValues = &submitted;
    const VkResult r = vkWaitSemaphores(device, &info, UINT64_MAX);
    if (r != VK_SUCCESS) {
        lost = true;
        return fail(fmt::format("GPU device lost while waiting (VkResult {})", int(r)));
    }
    collect_locked();
    return {};
}

// device is still null if request_device failed before creating it. After the wait no command is
// running, so chunks and buffers can go whatever their serial, and the device goes last since the
// others belong to it.
DeviceState::~DeviceState() {
    if (device) {
        vkDeviceWaitIdle(device);
        if (pending) vkFreeCommandBuffers(device, pool, 1, &pending);
        for (auto& f : in_flight) {
            if (!f.buffers.empty()) vkFreeCommandBuffers(device, pool, uint32_t(f.buffers.size()), f.buffers.data());
            for (auto& c : f.chunks) destroy_chunk(c);
        }
        for (auto& c : pending_chunks) destroy_chunk(c);
        for (auto& c : free_chunks) destroy_chunk(c);
        destroy_chunk(chunk);
        if (nearest) vkDestroySampler(device, nearest, nullptr);
        if (timeline) vkDestroySemaphore(device, timeline, nullptr);
        if (pool) vkDestroyCommandPool(device, pool, nullptr);
        vkDestroyDevice(device, nullptr);
    }
}

// In-flight references can include a CommandsObject, which in turn holds the DeviceState, a cycle
// that would keep both alive. Waiting for the GPU and then emptying the references breaks it.
DeviceOwner::~DeviceOwner() {
    std::vector<std::shared_ptr<void>> held;
    {
        std::lock_guard lock(state->m);
        if (state->device) vkDeviceWaitIdle(state->device);
        state->collect_locked();
        for (auto& f : state->in_flight)
            for (auto& r : f.refs) held.push_back(std::move(r));
        held.insert(held.end(), state->pending_refs.begin(), state->pending_refs.end());
        state->pending_refs.clear();
    }
    // Released outside the lock: the objects' destructors do not need it, and the last one may be the device.
}

}  // namespace detail

using namespace detail;

namespace {

std::shared_ptr<InstanceState> make_instance(const InstanceOptions& options) {
    auto state = std::make_shared<InstanceState>();
    state->software = options.software;
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Velmora+";
    app.apiVersion = VK_API_VERSION_1_3;
    std::vector<const char*> layers, extensions;
    const bool validate = options.validation && has_layer("VK_LAYER_KHRONOS_validation") &&
                          has_instance_extension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    if (validate) {
        layers.push_back("VK_LAYER_KHRONOS_validation");
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledLayerCount = uint32_t(layers.size());
    info.ppEnabledLayerNames = layers.data();
    info.enabledExtensionCount = uint32_t(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    if (vkCreateInstance(&info, nullptr, &state->instance) != VK_SUCCESS) return nullptr;
    if (validate) {
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(state->instance, "vkCreateDebugUtilsMessengerEXT"));
        VkDebugUtilsMessengerCreateInfoEXT m{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        m.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        // Only correctness: the general layout everywhere is a choice, not a fault.
        m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
        m.pfnUserCallback = on_message;
        m.pUserData = state.get();
        if (create) create(state->instance, &m, nullptr, &state->messenger);
    }
    return state;
}

}  // namespace

std::optional<Instance> Instance::create(const InstanceOptions& options) {
    auto state = make_instance(options);
    if (!state) return std::nullopt;
    Instance out;
    out.state_ = std::move(state);
    return out;
}

std::vector<std::string> Instance::validation_messages() const {
    std::lock_guard lock(state_->m);
    return state_->messages;
}

std::optional<Adapter> Instance::request_adapter() const {
    uint32_t n = 0;
    if (vkEnumeratePhysicalDevices(state_->instance, &n, nullptr) != VK_SUCCESS || n == 0) return std::nullopt;
    std::vector<VkPhysicalDevice> devices(n);
    vkEnumeratePhysicalDevices(state_->instance, &n, devices.data());
    std::optional<Adapter> best;
    int best_rank = 1 << 30;
    for (VkPhysicalDevice p : devices) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(p, &props);
        if (props.apiVersion < VK_API_VERSION_1_3) continue;
        if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && !state_->software) continue;
        const int rank = preference(props.deviceType);
        if (rank >= best_rank) continue;
        Adapter a;
        a.instance_ = state_;
        a.physical_ = p;
        a.name_ = props.deviceName;
        a.limits_ = limits_of(p);
        best = std::move(a);
        best_rank = rank;
    }
    return best;
}

// Each early return drops the only reference to state, so ~DeviceState cleans up whatever had been
// made by then.
Result<Device> Adapter::request_device(const std::string& label) {
    auto phys = static_cast<VkPhysicalDevice>(physical_);
    auto state = std::make_shared<DeviceState>();
    state->instance = instance_;
    state->physical = phys;
    state->limits = device_limits(limits_);
    vkGetPhysicalDeviceMemoryProperties(phys, &state->memory);

    uint32_t n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(phys, &n, nullptr);
    std::vector<VkQueueFamilyProperties> families(n);
    vkGetPhysicalDeviceQueueFamilyProperties(phys, &n, families.data());
    const VkQueueFlags need = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    auto family = std::find_if(families.begin(), families.end(), [&](const auto& f) { return (f.queueFlags & need) == need; });
    if (family == families.end()) return fail("GPU adapter has no graphics and compute queue");
    state->family = uint32_t(family - families.begin());

    if (supports_depth_stencil(phys, VK_FORMAT_D24_UNORM_S8_UINT)) state->depth_format = VK_FORMAT_D24_UNORM_S8_UINT;
    else if (supports_depth_stencil(phys, VK_FORMAT_D32_SFLOAT_S8_UINT)) state->depth_format = VK_FORMAT_D32_SFLOAT_S8_UINT;
    else return fail("GPU adapter has no depth/stencil format");

    // The three structs form a pNext chain that one query fills. The result is only read: the
    // second chain below enables just what is named there, rather than everything the adapter has.
    VkPhysicalDeviceVulkan13Features have13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceVulkan12Features have12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &have13};
    VkPhysicalDeviceFeatures2 have{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &have12};
    vkGetPhysicalDeviceFeatures2(phys, &have);
    if (!have13.dynamicRendering || !have13.maintenance4 || !have12.timelineSemaphore || !have.features.independentBlend)
        return fail("GPU adapter lacks dynamic rendering, maintenance4, timeline semaphores or independent blending");

    VkPhysicalDeviceVulkan13Features use13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    use13.dynamicRendering = VK_TRUE;
    use13.maintenance4 = VK_TRUE;  // compute shaders name their workgroup size by constant ids
    VkPhysicalDeviceVulkan12Features use12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &use13};
    use12.timelineSemaphore = VK_TRUE;
    VkPhysicalDeviceFeatures2 use{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &use12};
    use.features.independentBlend = VK_TRUE;
    use.features.fragmentStoresAndAtomics = have.features.fragmentStoresAndAtomics;
    use.features.vertexPipelineStoresAndAtomics = have.features.vertexPipelineStoresAndAtomics;

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo q{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    q.queueFamilyIndex = state->family;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &use};
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &q;
    if (vkCreateDevice(phys, &info, nullptr, &state->device) != VK_SUCCESS)
        return fail(fmt::format("GPU device \"{}\" could not be made", label));
    vkGetDeviceQueue(state->device, state->family, 0, &state->queue);

    VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = state->family;
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo sem{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
    VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    sampler.magFilter = sampler.minFilter = VK_FILTER_NEAREST;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (vkCreateCommandPool(state->device, &pool, nullptr, &state->pool) != VK_SUCCESS ||
        vkCreateSemaphore(state->device, &sem, nullptr, &state->timeline) != VK_SUCCESS ||
        vkCreateSampler(state->device, &sampler, nullptr, &state->nearest) != VK_SUCCESS)
        return fail(fmt::format("GPU device \"{}\" could not be set up", label));

    Device d;
    d.owner_ = std::make_shared<DeviceOwner>();
    d.owner_->state = std::move(state);
    d.state_ = d.owner_->state.get();
    return d;
}

const Limits& Device::limits() const { return state_->limits; }

// Shares the owner, so a Queue keeps the device running after the Device handle is gone.
Queue Device::queue() const {
    Queue q;
    q.owner_ = owner_;
    return q;
}

bool Device::lost() const {
    std::lock_guard lock(state_->m);
    return state_->lost;
}

Result<void> Device::wait_idle() {
    std::lock_guard lock(state_->m);
    return state_->wait_locked();
}

// Waits for all submitted work, including pending uploads, before reading mapped memory; the
// host-read access in full_barrier is what makes the GPU's writes visible here. Commands not yet
// submitted are not covered. Bad ranges come back as errors, unlike in the write methods.
Result<void> Device::read_buffer(const Buffer& b, uint64_t offset, std::span<uint8_t> out) {
    if (!b.valid() || !b.obj_->mapped) return fail("GPU buffer is not readable (no map-read usage)");
    if (offset > b.obj_->size || out.size() > b.obj_->size - offset) return fail("GPU read past the buffer's end");
    {
        std::lock_guard lock(state_->m);
        if (auto r = state_->wait_locked(); !r) return r;
    }
    std::memcpy(out.data(), b.obj_->mapped + offset, out.size());
    return {};
}

// Copies bytes before returning, so the caller may reuse them at once, but the GPU copy waits for
// the next submission, wait_idle or read_buffer. An empty write succeeds before its offset is
// checked.
Result<void> Queue::write_buffer(const Buffer& b, uint64_t offset, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return {};
    if (offset > b.obj_->size || bytes.size() > b.obj_->size - offset) broken_invariant("GPU write past a buffer's end");
    DeviceState& s = *owner_->state;
    std::lock_guard lock(s.m);
    auto staged = s.stage_locked(bytes.size());
    if (!staged) return std::unexpected(staged.error());
    auto [chunk, at] = *staged;
    std::memcpy(chunk->mapped + at, bytes.data(), bytes.size());
    VkCommandBuffer cb = s.pending_locked();
    VkBufferCopy region{at, offset, bytes.size()};
    vkCmdCopyBuffer(cb, chunk->buffer, b.obj_->buffer, 1, &region);
    // Orders this copy before later ones in the same buffer, so two writes to the same range land
    // in call order.
    full_barrier(cb);
    s.pending_refs.push_back(b.obj_);
    return {};
}

Result<void> Queue::write_texture(const Texture& t, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                  std::span<const uint8_t> bytes, uint32_t bytes_per_row) {
    const uint32_t texel = texel_size(t.format());
    if (width == 0 || height == 0) return {};
    // Sums and products are made in 64 bits: in 32 bits, x = 4294967295 plus width 2 would wrap to
    // 1 and pass.
    if (uint64_t(x) + width > t.width() || uint64_t(y) + height > t.height() || bytes_per_row % texel ||
        uint64_t(bytes_per_row) < uint64_t(width) * texel || bytes.size() < uint64_t(bytes_per_row) * (height - 1) + uint64_t(width) * texel)
        broken_invariant("GPU texture write outside the texture or its data");
    DeviceState& s = *owner_->state;
    std::lock_guard lock(s.m);
    // Counts the last row without padding: 3 by 2 texels of 4 bytes with 16 bytes per row need 16
    // + 12 = 28.
    const uint64_t n = uint64_t(bytes_per_row) * (height - 1) + uint64_t(width) * texel;
    auto staged = s.stage_locked(n);
    if (!staged) return std::unexpected(staged.error());
    auto [chunk, at] = *staged;
    std::memcpy(chunk->mapped + at, bytes.data(), n);
    VkCommandBuffer cb = s.pending_locked();
    VkBufferImageCopy region{};
    region.bufferOffset = at;
    region.bufferRowLength = bytes_per_row / texel;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {int32_t(x), int32_t(y), 0};
    region.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(cb, chunk->buffer, t.obj_->image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    full_barrier(cb);
    s.pending_refs.push_back(t.obj_);
    return {};
}

// Checks the whole span before marking anything, so a refused buffer leaves the others
// submittable. An empty span still flushes pending uploads.
Result<void> Queue::submit(std::span<const CommandBuffer> buffers) {
    DeviceState& s = *owner_->state;
    std::vector<VkCommandBuffer> cbs;
    std::vector<std::shared_ptr<void>> refs;
    for (const CommandBuffer& b : buffers) {
        if (!b.valid() || !b.obj_->finished) return fail("GPU command buffer not finished");
        if (b.obj_->submitted) return fail("GPU command buffer already submitted");
    }
    for (const CommandBuffer& b : buffers) {
        // Set before the references are handed over: ~CommandsObject takes the mutex for
        // unsubmitted buffers, and collect_locked drops references while holding it.
        b.obj_->submitted = true;
        cbs.push_back(b.obj_->buffer);
        refs.push_back(b.obj_);
    }
    std::lock_guard lock(s.m);
    return s.submit_locked(std::move(cbs), std::move(refs));
}

void fail_next_staging(StagingFault step) { staging_fault.store(step); }

uint32_t texel_size(TextureFormat f) {
    switch (f) {
        case TextureFormat::Rgba8Unorm: return 4;
        case TextureFormat::Rgba16Float: return 8;
        case TextureFormat::Rgba32Float: return 16;
        case TextureFormat::R32Uint: return 4;
        case TextureFormat::R32Float: return 4;
        case TextureFormat::Rgba32Uint: return 16;
        case TextureFormat::Depth24PlusStencil8: return 4;
    }
    // Reached only by a value outside the enum; a nonzero result keeps the divisions by texel size
    // defined.
    return 4;
}

}  // namespace vl::gpu
