#pragma once
// A small GPU interface of our own, shaped like a portable one (instance, adapter, device, queue, buffers,
// textures, bind groups, render and compute pipelines, command encoding, read-back), over Vulkan 1.3.
// Nothing outside src/gpu/ sees Vulkan.
//
// What callers may rely on:
// - New buffers and textures read as zeros.
// - Queue writes take effect in submission order: after the work submitted before them, before the work
//   submitted after them.
// - Every pass and copy sees the results of the commands recorded or submitted before it; there are no
//   barriers to place by hand.
// - Objects may be dropped at any time: what submitted work still uses lives until that work is done.
// - Reading a buffer back waits for all submitted work.
// - Clip space is the portable one: x and y from -1 to 1 with y pointing up, depth from 0 to 1. The
//   framebuffer's first row is its top row, as the fragment position reports it.
// - Sampled textures are read with texel loads (no filtering): shaders declare them as combined samplers
//   (sampler2D, usampler2D) and use texelFetch.
//
// A device is used by one thread at a time; dropping objects from another thread is safe.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vl::gpu {

enum class TextureFormat : uint8_t { Rgba8Unorm, Rgba16Float, Rgba32Float, R32Uint, R32Float, Rgba32Uint, Depth24PlusStencil8 };

namespace buffer_usage {
constexpr uint32_t map_read = 1u << 0;
constexpr uint32_t copy_src = 1u << 1;
constexpr uint32_t copy_dst = 1u << 2;
constexpr uint32_t uniform = 1u << 3;
constexpr uint32_t storage = 1u << 4;
constexpr uint32_t vertex = 1u << 5;
constexpr uint32_t index = 1u << 6;
}  // namespace buffer_usage

namespace texture_usage {
constexpr uint32_t copy_src = 1u << 0;
constexpr uint32_t copy_dst = 1u << 1;
constexpr uint32_t texture_binding = 1u << 2;
constexpr uint32_t storage_binding = 1u << 3;
constexpr uint32_t render_attachment = 1u << 4;
}  // namespace texture_usage

namespace stage {
constexpr uint32_t vertex = 1u << 0;
constexpr uint32_t fragment = 1u << 1;
constexpr uint32_t compute = 1u << 2;
}  // namespace stage

// The limits a device was made with. The defaults are the portable interface's own.
struct Limits {
    uint32_t max_texture_dimension_2d = 8192;
    uint32_t max_bind_groups = 4;
    uint64_t max_uniform_buffer_binding_size = 65536;
    uint64_t max_storage_buffer_binding_size = 134217728;
    uint64_t max_buffer_size = 268435456;
    uint32_t max_storage_buffers_per_shader_stage = 8;
    uint32_t max_compute_invocations_per_workgroup = 256;
    uint32_t max_compute_workgroups_per_dimension = 65535;
};

class Device;
namespace detail {
struct DeviceState;
struct DeviceOwner;
struct BufferObject;
struct TextureObject;
struct ViewObject;
struct LayoutObject;
struct BindGroupObject;
struct ModuleObject;
struct PipelineLayoutObject;
struct PipelineObject;
struct CommandsObject;
}  // namespace detail

// Handles are cheap to copy; the object lives while a handle or submitted work holds it.
class Buffer {
public:
    Buffer() = default;
    bool valid() const { return obj_ != nullptr; }
    uint64_t size() const;
    uint32_t usage() const;

private:
    friend class Device;
    friend class Queue;
    friend class CommandEncoder;
    friend class RenderPass;
    std::shared_ptr<detail::BufferObject> obj_;
};

struct TextureDesc {
    uint32_t width = 1;
    uint32_t height = 1;
    TextureFormat format = TextureFormat::Rgba8Unorm;
    uint32_t usage = 0;
    std::string label;
};

enum class Aspect : uint8_t { All, DepthOnly };

class TextureView {
public:
    TextureView() = default;
    bool valid() const { return obj_ != nullptr; }

private:
    friend class Device;
    friend class Texture;
    friend class CommandEncoder;
    std::shared_ptr<detail::ViewObject> obj_;
};

class Texture {
public:
    Texture() = default;
    bool valid() const { return obj_ != nullptr; }
    uint32_t width() const;
    uint32_t height() const;
    TextureFormat format() const;
    // A view of the whole texture; a depth-only view of a depth/stencil texture for sampling its depth.
    TextureView view(Aspect aspect = Aspect::All) const;

private:
    friend class Device;
    friend class Queue;
    friend class CommandEncoder;
    std::shared_ptr<detail::TextureObject> obj_;
};

enum class BindingKind : uint8_t {
    UniformBuffer,
    StorageBuffer,          // read and write
    ReadOnlyStorageBuffer,
    SampledTexture,         // texel loads through a combined sampler; float, uint and depth textures alike
    StorageTexture,         // image load and store; `storage_format` names its format
};

struct BindingLayout {
    uint32_t binding = 0;
    uint32_t visibility = 0;  // stage bits
    BindingKind kind = BindingKind::UniformBuffer;
    TextureFormat storage_format = TextureFormat::Rgba8Unorm;
};

class BindGroupLayout {
public:
    BindGroupLayout() = default;
    bool valid() const { return obj_ != nullptr; }

private:
    friend class Device;
    std::shared_ptr<detail::LayoutObject> obj_;
};

// One resource of a bind group: a buffer range (size 0: to the end) or a texture view.
struct BindGroupEntry {
    uint32_t binding = 0;
    Buffer buffer;
    uint64_t offset = 0;
    uint64_t size = 0;
    TextureView view;
};

class BindGroup {
public:
    BindGroup() = default;
    bool valid() const { return obj_ != nullptr; }

private:
    friend class Device;
    friend class RenderPass;
    friend class ComputePass;
    std::shared_ptr<detail::BindGroupObject> obj_;
};

class ShaderModule {
public:
    ShaderModule() = default;
    bool valid() const { return obj_ != nullptr; }

private:
    friend class Device;
    std::shared_ptr<detail::ModuleObject> obj_;
};

class PipelineLayout {
public:
    PipelineLayout() = default;
    bool valid() const { return obj_ != nullptr; }

private:
    friend class Device;
    std::shared_ptr<detail::PipelineLayoutObject> obj_;
};

enum class VertexFormat : uint8_t { Float32, Float32x2, Float32x3, Float32x4, Uint32, Uint32x2, Uint32x4 };

struct VertexAttribute {
    VertexFormat format = VertexFormat::Float32x4;
    uint32_t offset = 0;
    uint32_t location = 0;
};

struct VertexBufferLayout {
    uint32_t stride = 0;
    bool per_instance = false;
    std::vector<VertexAttribute> attributes;
};

enum class BlendFactor : uint8_t {
    Zero, One, Src, OneMinusSrc, SrcAlpha, OneMinusSrcAlpha, Dst, OneMinusDst, DstAlpha, OneMinusDstAlpha
};
enum class BlendOperation : uint8_t { Add, Subtract, ReverseSubtract, Min, Max };

struct BlendComponent {
    BlendOperation operation = BlendOperation::Add;
    BlendFactor src = BlendFactor::One;
    BlendFactor dst = BlendFactor::Zero;
};

struct BlendState {
    BlendComponent color;
    BlendComponent alpha;
};

struct ColorTargetState {
    TextureFormat format = TextureFormat::Rgba8Unorm;
    std::optional<BlendState> blend;  // none: the fragment replaces the target
    uint32_t write_mask = 0xF;        // bit 0 red .. bit 3 alpha
};

enum class CompareFunction : uint8_t { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class StencilOperation : uint8_t {
    Keep, Zero, Replace, Invert, IncrementClamp, DecrementClamp, IncrementWrap, DecrementWrap
};

struct StencilFaceState {
    CompareFunction compare = CompareFunction::Always;
    StencilOperation fail_op = StencilOperation::Keep;
    StencilOperation depth_fail_op = StencilOperation::Keep;
    StencilOperation pass_op = StencilOperation::Keep;
};

struct DepthStencilState {
    TextureFormat format = TextureFormat::Depth24PlusStencil8;
    bool depth_write = false;
    CompareFunction depth_compare = CompareFunction::Always;
    StencilFaceState stencil_front;
    StencilFaceState stencil_back;
    uint32_t stencil_read_mask = 0xFF;
    uint32_t stencil_write_mask = 0xFF;
};

enum class Topology : uint8_t { TriangleList, TriangleStrip };
enum class CullMode : uint8_t { None, Front, Back };

struct RenderPipelineDesc {
    std::string label;
    PipelineLayout layout;
    ShaderModule vertex_module;
    std::string vertex_entry = "main";
    std::vector<VertexBufferLayout> buffers;
    ShaderModule fragment_module;
    std::string fragment_entry = "main";
    std::vector<ColorTargetState> targets;
    std::optional<DepthStencilState> depth_stencil;
    Topology topology = Topology::TriangleList;
    CullMode cull = CullMode::None;
    bool front_ccw = true;
};

struct ComputePipelineDesc {
    std::string label;
    PipelineLayout layout;
    ShaderModule module;
    std::string entry = "main";
};

class RenderPipeline {
public:
    RenderPipeline() = default;
    bool valid() const { return obj_ != nullptr; }

private:
    friend class Device;
    friend class RenderPass;
    std::shared_ptr<detail::PipelineObject> obj_;
};

class ComputePipeline {
public:
    ComputePipeline() = default;
    bool valid() const { return obj_ != nullptr; }

private:
    friend class Device;
    friend class ComputePass;
    std::shared_ptr<detail::PipelineObject> obj_;
};

enum class LoadOp : uint8_t { Clear, Load };

struct ColorAttachment {
    TextureView view;
    LoadOp load = LoadOp::Clear;
    std::array<double, 4> clear = {0, 0, 0, 0};  // converted to the target's format (whole numbers for uint)
    bool store = true;
};

struct DepthStencilAttachment {
    TextureView view;
    LoadOp depth_load = LoadOp::Clear;
    float depth_clear = 1.0f;
    LoadOp stencil_load = LoadOp::Clear;
    uint32_t stencil_clear = 0;
    bool store = true;
};

struct RenderPassDesc {
    std::vector<ColorAttachment> colors;
    std::optional<DepthStencilAttachment> depth_stencil;
};

// A finished command list, ready for Queue::submit.
class CommandBuffer {
public:
    CommandBuffer() = default;
    bool valid() const { return obj_ != nullptr; }

private:
    friend class CommandEncoder;
    friend class Queue;
    std::shared_ptr<detail::CommandsObject> obj_;
};

class RenderPass {
public:
    void set_pipeline(const RenderPipeline& p);
    void set_bind_group(uint32_t index, const BindGroup& g);
    void set_vertex_buffer(uint32_t slot, const Buffer& b, uint64_t offset = 0);
    void set_stencil_reference(uint32_t reference);
    void draw(uint32_t vertex_count, uint32_t instance_count = 1, uint32_t first_vertex = 0, uint32_t first_instance = 0);
    void end();

private:
    friend class CommandEncoder;
    explicit RenderPass(detail::CommandsObject* c) : c_(c) {}
    detail::CommandsObject* c_;
    const detail::PipelineObject* pipeline_ = nullptr;
};

class ComputePass {
public:
    void set_pipeline(const ComputePipeline& p);
    void set_bind_group(uint32_t index, const BindGroup& g);
    void dispatch(uint32_t x, uint32_t y = 1, uint32_t z = 1);
    void end();

private:
    friend class CommandEncoder;
    explicit ComputePass(detail::CommandsObject* c) : c_(c) {}
    detail::CommandsObject* c_;
    const detail::PipelineObject* pipeline_ = nullptr;
};

class CommandEncoder {
public:
    CommandEncoder() = default;
    bool valid() const { return obj_ != nullptr; }

    RenderPass begin_render_pass(const RenderPassDesc& desc);
    ComputePass begin_compute_pass();
    void copy_buffer_to_buffer(const Buffer& src, uint64_t src_offset, const Buffer& dst, uint64_t dst_offset,
                               uint64_t size);
    // Rows of `bytes_per_row` bytes (a multiple of the texel size) in the buffer.
    void copy_texture_to_buffer(const Texture& src, const Buffer& dst, uint64_t offset, uint32_t bytes_per_row);
    void copy_buffer_to_texture(const Buffer& src, uint64_t offset, uint32_t bytes_per_row, const Texture& dst);
    void copy_texture_to_texture(const Texture& src, const Texture& dst, uint32_t width, uint32_t height);
    void clear_buffer(const Buffer& b);
    CommandBuffer finish();

private:
    friend class Device;
    std::shared_ptr<detail::CommandsObject> obj_;
};

class Queue {
public:
    Queue() = default;
    // Copies the bytes now; they reach the buffer in submission order. An error when the driver has no
    // memory to stage them in: nothing is written then.
    [[nodiscard]] Result<void> write_buffer(const Buffer& b, uint64_t offset, std::span<const uint8_t> bytes);
    // Rows of `bytes_per_row` bytes covering the region (x, y, width, height) of the texture; errors as above.
    [[nodiscard]] Result<void> write_texture(const Texture& t, uint32_t x, uint32_t y, uint32_t width,
                                             uint32_t height, std::span<const uint8_t> bytes,
                                             uint32_t bytes_per_row);
    Result<void> submit(std::span<const CommandBuffer> buffers);
    Result<void> submit(const CommandBuffer& buffer) { return submit(std::span(&buffer, 1)); }

private:
    friend class Device;
    std::shared_ptr<detail::DeviceOwner> owner_;
};

class Device {
public:
    Device() = default;
    bool valid() const { return owner_ != nullptr; }
    const Limits& limits() const;
    Queue queue() const;

    // Requests above a limit, unknown sizes and failed allocations are errors, never a driver crash.
    Result<Buffer> create_buffer(uint64_t size, uint32_t usage, const std::string& label = {});
    Result<Texture> create_texture(const TextureDesc& desc);
    Result<BindGroupLayout> create_bind_group_layout(std::span<const BindingLayout> entries);
    Result<BindGroup> create_bind_group(const BindGroupLayout& layout, std::span<const BindGroupEntry> entries);
    Result<ShaderModule> create_shader_module(std::span<const uint32_t> spirv, const std::string& label = {});
    Result<PipelineLayout> create_pipeline_layout(std::span<const BindGroupLayout> groups);
    Result<RenderPipeline> create_render_pipeline(const RenderPipelineDesc& desc);
    Result<ComputePipeline> create_compute_pipeline(const ComputePipelineDesc& desc);
    CommandEncoder create_command_encoder();

    // Waits for all submitted work, then copies `out.size()` bytes of a map-read buffer from `offset`.
    Result<void> read_buffer(const Buffer& b, uint64_t offset, std::span<uint8_t> out);
    // Waits for all submitted work.
    Result<void> wait_idle();
    // True once the device was lost or a submission failed; every later submission fails.
    bool lost() const;

private:
    friend class Adapter;
    std::shared_ptr<detail::DeviceOwner> owner_;
    detail::DeviceState* state_ = nullptr;
};

namespace detail {
struct InstanceState;
}

class Adapter {
public:
    const std::string& name() const { return name_; }
    // The adapter's own limits.
    const Limits& limits() const { return limits_; }
    // A device with the default limits, except the two buffer-size limits, which are the adapter's own.
    Result<Device> request_device(const std::string& label);

private:
    friend class Instance;
    std::shared_ptr<detail::InstanceState> instance_;
    void* physical_ = nullptr;
    std::string name_;
    Limits limits_;
};

struct InstanceOptions {
    bool validation = false;  // the driver's validation layer, when installed (tests)
    // Also offer devices that run on the CPU (tests). Without it a machine with no GPU gets no adapter and
    // keeps the CPU renderers, which are faster than a GPU driver emulated on the CPU.
    bool software = false;
};

class Instance {
public:
    // None when the platform has no GPU interface at all.
    static std::optional<Instance> create(const InstanceOptions& options = {});
    // The high-performance adapter: a discrete GPU before an integrated one before anything else; none when
    // there is no device (or, unless the options allow it, only a device that runs on the CPU).
    std::optional<Adapter> request_adapter() const;
    // Messages of the validation layer seen so far (warnings and errors), for tests.
    std::vector<std::string> validation_messages() const;

private:
    std::shared_ptr<detail::InstanceState> state_;
};

// Test hook: the next staging buffer that a queue write makes fails at `step`, as a driver out of memory
// would report it. One shot, for the whole process; read only where a staging buffer is made.
enum class StagingFault : uint8_t { None, Allocation, Map };
void fail_next_staging(StagingFault step);

// Bytes per texel of a colour format (depth formats: 4).
uint32_t texel_size(TextureFormat f);

}  // namespace vl::gpu
