#pragma once
// The Vulkan objects behind the GPU interface's handles. Only src/gpu/ includes this.

#include <vulkan/vulkan.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/gpu.hpp"

namespace vl::gpu::detail {

struct InstanceState {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    bool software = false;
    mutable std::mutex m;
    std::vector<std::string> messages;
    ~InstanceState();
};

// A host-visible buffer that queue writes are staged in, handed out front to back.
struct StagingChunk {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint8_t* mapped = nullptr;
    uint64_t size = 0;
    uint64_t used = 0;
};

// Work handed to the queue and what it holds alive until it is done.
struct InFlight {
    uint64_t serial = 0;
    std::vector<VkCommandBuffer> buffers;
    std::vector<std::shared_ptr<void>> refs;
    std::vector<StagingChunk> chunks;
};

struct DeviceState {
    std::shared_ptr<InstanceState> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t family = 0;
    Limits limits;
    VkPhysicalDeviceMemoryProperties memory{};
    VkFormat depth_format = VK_FORMAT_D24_UNORM_S8_UINT;
    VkSampler nearest = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkSemaphore timeline = VK_NULL_HANDLE;

    // Everything below is guarded by m.
    std::mutex m;
    uint64_t submitted = 0;
    bool lost = false;
    std::deque<InFlight> in_flight;
    VkCommandBuffer pending = VK_NULL_HANDLE;  // queue writes and zero fills waiting for the next submission
    std::vector<std::shared_ptr<void>> pending_refs;
    std::vector<StagingChunk> pending_chunks;
    StagingChunk chunk;  // the chunk being filled
    std::vector<StagingChunk> free_chunks;

    ~DeviceState();

    // Memory of a type with all of `want` (and, when possible, all of `prefer`); VK_NULL_HANDLE when none.
    VkDeviceMemory allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags want,
                            VkMemoryPropertyFlags prefer = 0);
    VkFormat vk_format(TextureFormat f) const;

    // With m held: the command buffer of pending writes, begun on first use.
    VkCommandBuffer pending_locked();
    // With m held: room for `size` bytes of staged data; returns the chunk and the offset in it. An error
    // when a new chunk is needed and the driver cannot make or map it.
    Result<std::pair<StagingChunk*, uint64_t>> stage_locked(uint64_t size);
    // A mapped staging chunk of `size` bytes.
    Result<StagingChunk> make_chunk(uint64_t size);
    // With m held: releases finished work.
    void collect_locked();
    // With m held: submits the given command buffers (after the pending writes) under one new serial.
    Result<void> submit_locked(std::vector<VkCommandBuffer> buffers, std::vector<std::shared_ptr<void>> refs);
    // With m held: waits until every submission is done.
    Result<void> wait_locked();
    void destroy_chunk(StagingChunk& c);
};

// Owned by the Device and Queue handles: when the last of them goes, submitted work is waited for and what
// it held is released, so the objects can go and the device after them.
struct DeviceOwner {
    std::shared_ptr<DeviceState> state;
    ~DeviceOwner();
};

struct BufferObject {
    std::shared_ptr<DeviceState> dev;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint8_t* mapped = nullptr;  // map-read buffers stay mapped
    uint64_t size = 0;
    uint32_t usage = 0;
    ~BufferObject();
};

struct ViewObject;

struct TextureObject {
    std::shared_ptr<DeviceState> dev;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkFormat vk_format = VK_FORMAT_UNDEFINED;
    TextureDesc desc;
    std::mutex views_m;
    std::weak_ptr<ViewObject> views[2];  // a view holds its texture, so the texture only watches its views
    ~TextureObject();
};

struct ViewObject {
    std::shared_ptr<TextureObject> texture;
    VkImageView view = VK_NULL_HANDLE;
    ~ViewObject();
};

struct LayoutObject {
    std::shared_ptr<DeviceState> dev;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    std::vector<BindingLayout> entries;
    ~LayoutObject();
};

struct BindGroupObject {
    std::shared_ptr<DeviceState> dev;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<void>> refs;
    ~BindGroupObject();
};

struct ModuleObject {
    std::shared_ptr<DeviceState> dev;
    VkShaderModule module = VK_NULL_HANDLE;
    ~ModuleObject();
};

struct PipelineLayoutObject {
    std::shared_ptr<DeviceState> dev;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<LayoutObject>> groups;
    ~PipelineLayoutObject();
};

struct PipelineObject {
    std::shared_ptr<DeviceState> dev;
    std::shared_ptr<PipelineLayoutObject> layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    bool compute = false;
    ~PipelineObject();
};

struct CommandsObject {
    std::shared_ptr<DeviceState> dev;
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<void>> refs;
    bool in_pass = false;
    bool finished = false;
    bool submitted = false;
    ~CommandsObject();
};

// A barrier that makes every earlier write visible to every later access, host reads included.
void full_barrier(VkCommandBuffer cb);

}  // namespace vl::gpu::detail
