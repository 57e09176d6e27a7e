// Buffers, textures and their views, bind group layouts and bind groups, shader modules and pipelines.

#include <fmt/format.h>

#include <cstring>

#include "gpu/gpu_vk.hpp"

namespace vl::gpu {
namespace detail {

// Translates portable descriptions into Vulkan objects whose native handles are released by the
// destructors here. The Device create calls follow one path: make a shared object, fill in its
// Vulkan handles, then move it into a small public handle. A failure returns early, and dropping
// the half-built object releases what it already holds. Bind group layouts come first, since bind
// groups and pipeline layouts are built from them, and pipelines in turn need a pipeline layout.
// New buffers and textures also record a zeroing command into the device's pending command buffer,
// which is shared and guarded by the device mutex.
BufferObject::~BufferObject() {
    // The null tests let this run on an object whose creation stopped half way, for example after
    // the buffer was made but its memory was refused. The buffer goes before the memory bound to
    // it.
    if (mapped) vkUnmapMemory(dev->device, memory);
    if (buffer) vkDestroyBuffer(dev->device, buffer, nullptr);
    if (memory) vkFreeMemory(dev->device, memory, nullptr);
}

TextureObject::~TextureObject() {
    if (image) vkDestroyImage(dev->device, image, nullptr);
    if (memory) vkFreeMemory(dev->device, memory, nullptr);
}

// The device is reached through the texture, which the view holds by shared pointer. The image
// therefore outlives the view, as Vulkan requires, because members are released only after this
// body has run.
ViewObject::~ViewObject() {
    if (view) vkDestroyImageView(texture->dev->device, view, nullptr);
}

LayoutObject::~LayoutObject() {
    if (layout) vkDestroyDescriptorSetLayout(dev->device, layout, nullptr);
}

// Destroying the pool also frees the one descriptor set allocated from it, so the set needs no
// call of its own.
BindGroupObject::~BindGroupObject() {
    if (pool) vkDestroyDescriptorPool(dev->device, pool, nullptr);
}

ModuleObject::~ModuleObject() {
    if (module) vkDestroyShaderModule(dev->device, module, nullptr);
}

PipelineLayoutObject::~PipelineLayoutObject() {
    if (layout) vkDestroyPipelineLayout(dev->device, layout, nullptr);
}

PipelineObject::~PipelineObject() {
    if (pipeline) vkDestroyPipeline(dev->device, pipeline, nullptr);
}

namespace {

bool is_depth(TextureFormat f) { return f == TextureFormat::Depth24PlusStencil8; }

// Bits other than these three are dropped, and a visibility of 0 gives an empty mask, meaning that
// no shader stage may use the binding.
VkShaderStageFlags stages(uint32_t visibility) {
    VkShaderStageFlags s = 0;
    if (visibility & stage::vertex) s |= VK_SHADER_STAGE_VERTEX_BIT;
    if (visibility & stage::fragment) s |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (visibility & stage::compute) s |= VK_SHADER_STAGE_COMPUTE_BIT;
    return s;
}

// Layout creation, pool sizing and descriptor writes all go through this mapping, so the three
// agree on the type of a binding. Read-only storage shares its type with writable storage, because
// Vulkan has no separate descriptor type for it.
VkDescriptorType descriptor_type(BindingKind k) {
    switch (k) {
        case BindingKind::UniformBuffer: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        case BindingKind::StorageBuffer:
        case BindingKind::ReadOnlyStorageBuffer: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        case BindingKind::SampledTexture: return VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        case BindingKind::StorageTexture: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    }
    return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
}

VkFormat vertex_format(VertexFormat f) {
    switch (f) {
        case VertexFormat::Float32: return VK_FORMAT_R32_SFLOAT;
        case VertexFormat::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
        case VertexFormat::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
        case VertexFormat::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
        case VertexFormat::Uint32: return VK_FORMAT_R32_UINT;
        case VertexFormat::Uint32x2: return VK_FORMAT_R32G32_UINT;
        case VertexFormat::Uint32x4: return VK_FORMAT_R32G32B32A32_UINT;
    }
    return VK_FORMAT_UNDEFINED;
}

// The colour factors also serve the alpha equation, where Vulkan takes just the alpha component:
// Src used as an alpha factor acts like SrcAlpha.
VkBlendFactor blend_factor(BlendFactor f) {
    switch (f) {
        case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
        case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
        case BlendFactor::Src: return VK_BLEND_FACTOR_SRC_COLOR;
        case BlendFactor::OneMinusSrc: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
        case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
        case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case BlendFactor::Dst: return VK_BLEND_FACTOR_DST_COLOR;
        case BlendFactor::OneMinusDst: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
        case BlendFactor::DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
        case BlendFactor::OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    }
    return VK_BLEND_FACTOR_ZERO;
}

// Subtract is source minus destination and ReverseSubtract the other way round. With both factors
// One, source 0.25 and destination 0.75 give -0.5 and 0.5 respectively. Min and Max ignore the
// blend factors.
VkBlendOp blend_op(BlendOperation o) {
    switch (o) {
        case BlendOperation::Add: return VK_BLEND_OP_ADD;
        case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
        case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
        case BlendOperation::Min: return VK_BLEND_OP_MIN;
        case BlendOperation::Max: return VK_BLEND_OP_MAX;
    }
    return VK_BLEND_OP_ADD;
}

VkCompareOp compare_op(CompareFunction c) {
    switch (c) {
        case CompareFunction::Never: return VK_COMPARE_OP_NEVER;
        case CompareFunction::Less: return VK_COMPARE_OP_LESS;
        case CompareFunction::Equal: return VK_COMPARE_OP_EQUAL;
        case CompareFunction::LessEqual: return VK_COMPARE_OP_LESS_OR_EQUAL;
        case CompareFunction::Greater: return VK_COMPARE_OP_GREATER;
        case CompareFunction::NotEqual: return VK_COMPARE_OP_NOT_EQUAL;
        case CompareFunction::GreaterEqual: return VK_COMPARE_OP_GREATER_OR_EQUAL;
        case CompareFunction::Always: return VK_COMPARE_OP_ALWAYS;
    }
    return VK_COMPARE_OP_ALWAYS;
}

VkStencilOp stencil_op(StencilOperation o) {
    switch (o) {
        case StencilOperation::Keep: return VK_STENCIL_OP_KEEP;
        case StencilOperation::Zero: return VK_STENCIL_OP_ZERO;
        case StencilOperation::Replace: return VK_STENCIL_OP_REPLACE;
        case StencilOperation::Invert: return VK_STENCIL_OP_INVERT;
        case StencilOperation::IncrementClamp: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
        case StencilOperation::DecrementClamp: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
        case StencilOperation::IncrementWrap: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
        case StencilOperation::DecrementWrap: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
    }
    return VK_STENCIL_OP_KEEP;
}

// Builds the state of one face. The operations and the comparison come from that face, while the
// read and write masks are shared by front and back.
VkStencilOpState stencil_state(const StencilFaceState& f, const DepthStencilState& ds) {
    VkStencilOpState s{};
    s.failOp = stencil_op(f.fail_op);
    s.passOp = stencil_op(f.pass_op);
    s.depthFailOp = stencil_op(f.depth_fail_op);
    s.compareOp = compare_op(f.compare);
    s.compareMask = ds.stencil_read_mask;
    s.writeMask = ds.stencil_write_mask;
    // This value has no effect, because create_render_pipeline makes the stencil reference a
    // dynamic state that is set while recording.
    s.reference = 0;
    return s;
}

}  // namespace
}  // namespace detail

using namespace detail;

// Gives the size that was asked for, not the padded size of the Vulkan buffer: a request for 5
// bytes reports 5 although 8 are reserved. Like the accessors below, it needs a handle that holds
// an object.
uint64_t Buffer::size() const { return obj_->size; }
uint32_t Buffer::usage() const { return obj_->usage; }
uint32_t Texture::width() const { return obj_->desc.width; }
uint32_t Texture::height() const { return obj_->desc.height; }
TextureFormat Texture::format() const { return obj_->desc.format; }

// Returns a cached view, or makes one if none is alive. The texture keeps just weak pointers to
// its views while a view owns its texture; strong pointers both ways would form a cycle and
// neither would ever be freed.
TextureView Texture::view(Aspect aspect) const {
    TextureObject& t = *obj_;
    // Slot 1 holds the depth-only view and slot 0 the view for other aspects. On a colour texture
    // both slots end up with a colour view, since the aspect matters only for depth formats.
    const int i = aspect == Aspect::DepthOnly ? 1 : 0;
    // The lock covers both the lookup and the store, so two threads asking at once cannot each
    // create a view for the same slot.
    std::lock_guard lock(t.views_m);
    std::shared_ptr<ViewObject> v = t.views[i].lock();
    if (!v) {
        v = std::make_shared<ViewObject>();
        v->texture = obj_;
        VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        info.image = t.image;
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        info.format = t.vk_format;
        // A view of a depth-stencil image that a shader reads must name a single aspect, which is
        // what DepthOnly is for. The combined view suits use as an attachment.
        VkImageAspectFlags asp = VK_IMAGE_ASPECT_COLOR_BIT;
        if (is_depth(t.desc.format))
            asp = aspect == Aspect::DepthOnly ? VK_IMAGE_ASPECT_DEPTH_BIT
                                              : VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
        info.subresourceRange = {asp, 0, 1, 0, 1};
        if (vkCreateImageView(t.dev->device, &info, nullptr, &v->view) != VK_SUCCESS)
            broken_invariant("GPU: a texture view could not be made");
        t.views[i] = v;
    }
    TextureView out;
    out.obj_ = std::move(v);
    return out;
}

// Makes a buffer filled with zeros. The fill is only recorded here, so it takes effect when the
// pending command buffer is executed.
Result<Buffer> Device::create_buffer(uint64_t size, uint32_t usage, const std::string& label) {
    DeviceState& s = *state_;
    if (size > s.limits.max_buffer_size)
        return fail(fmt::format("GPU buffer \"{}\" of {} bytes is above the device's limit of {}", label, size,
                                s.limits.max_buffer_size));
    auto b = std::make_shared<BufferObject>();
    b->dev = owner_->state;
    b->size = size;
    b->usage = usage;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Rounds up to a multiple of 4 with a minimum of 4: 5 becomes 8, 8 stays 8 and 0 becomes 4.
    // Vulkan rejects buffers of size zero, and the padding lets the fill below reach the last
    // byte, since it works in 4-byte words.
    info.size = std::max<uint64_t>(4, (size + 3) & ~uint64_t(3));
    // Both transfer usages are set whatever the caller asked for. The zero fill below already
    // needs the destination one.
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (usage & buffer_usage::uniform) info.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (usage & buffer_usage::storage) info.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (usage & buffer_usage::vertex) info.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (usage & buffer_usage::index) info.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (vkCreateBuffer(s.device, &info, nullptr, &b->buffer) != VK_SUCCESS)
        return fail(fmt::format("GPU buffer \"{}\" of {} bytes could not be made", label, size));
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(s.device, b->buffer, &req);
    const bool host = usage & buffer_usage::map_read;
    // Read-back buffers ask for coherent memory, which lets the CPU see device writes without
    // invalidating the mapped range. Cached memory speeds up CPU reads. Other buffers ask for
    // device-local memory.
    b->memory = host ? s.allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                  VK_MEMORY_PROPERTY_HOST_CACHED_BIT)
                     : s.allocate(req, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!b->memory) return fail(fmt::format("GPU out of memory for buffer \"{}\" of {} bytes", label, size));
    vkBindBufferMemory(s.device, b->buffer, b->memory, 0);
    if (host) {
        void* p = nullptr;
        // The mapping stays in place for the life of the buffer, and the destructor undoes it.
        if (vkMapMemory(s.device, b->memory, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS)
            return fail(fmt::format("GPU buffer \"{}\" could not be mapped", label));
        b->mapped = static_cast<uint8_t*>(p);
    }
    {
        // The mutex must be held from fetching the pending command buffer to the last command
        // recorded, because Vulkan does not allow two threads to record into one command buffer at
        // once.
        std::lock_guard lock(s.m);
        VkCommandBuffer cb = s.pending_locked();
        vkCmdFillBuffer(cb, b->buffer, 0, VK_WHOLE_SIZE, 0);
        full_barrier(cb);
        // The pending work now refers to this buffer, so a reference is stored with it. Without
        // that, a caller dropping the handle early could destroy the buffer before the fill has
        // run.
        s.pending_refs.push_back(b);
    }
    Buffer out;
    out.obj_ = std::move(b);
    return out;
}

// Makes a two-dimensional texture with one mip level, one layer and one sample. A zero width or
// height is refused up front, because Vulkan does not accept an empty extent.
Result<Texture> Device::create_texture(const TextureDesc& desc) {
    DeviceState& s = *state_;
    const uint32_t max = s.limits.max_texture_dimension_2d;
    if (desc.width == 0 || desc.height == 0 || desc.width > max || desc.height > max)
        return fail(fmt::format("GPU texture \"{}\" of {} x {} is outside the device's limit of {}", desc.label,
                                desc.width, desc.height, max));
    auto t = std::make_shared<TextureObject>();
    t->dev = owner_->state;
    t->desc = desc;
    t->vk_format = s.vk_format(desc.format);
    const bool depth = is_depth(desc.format);
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = t->vk_format;
    info.extent = {desc.width, desc.height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // The destination usage is needed by the clear below, even for a texture that is otherwise
    // only sampled.
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (desc.usage & texture_usage::texture_binding) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (desc.usage & texture_usage::storage_binding) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    // One portable attachment flag becomes one of two Vulkan usages, chosen by the format, as
    // Vulkan keeps colour and depth-stencil attachments apart.
    if (desc.usage & texture_usage::render_attachment)
        info.usage |= depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(s.device, &info, nullptr, &t->image) != VK_SUCCESS)
        return fail(fmt::format("GPU texture \"{}\" could not be made", desc.label));
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(s.device, t->image, &req);
    t->memory = s.allocate(req, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!t->memory) return fail(fmt::format("GPU out of memory for texture \"{}\"", desc.label));
    vkBindImageMemory(s.device, t->image, t->memory, 0);
    {
        // Textures live in the general layout for their whole life, and start as zeros.
        std::lock_guard lock(s.m);
        VkCommandBuffer cb = s.pending_locked();
        // For a combined depth-stencil format the layout change has to cover both aspects, and the
        // clear must reset both.
        const VkImageAspectFlags asp = depth ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
        VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        // Nothing has touched the image yet, so there is no earlier access to wait for. The
        // undefined old layout tells Vulkan that the previous contents may be discarded, which is
        // fine because the clear follows.
        b.srcAccessMask = 0;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = t->image;
        b.subresourceRange = {asp, 0, 1, 0, 1};
        vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &b);
        const VkImageSubresourceRange range{asp, 0, 1, 0, 1};
        if (depth) {
            // Depth starts at 0, not at the far value 1. Until a pass clears it, a Less test fails
            // everywhere: 0.5 < 0 is false.
            const VkClearDepthStencilValue zero{0.0f, 0};
            vkCmdClearDepthStencilImage(cb, t->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
        } else {
            const VkClearColorValue zero{};
            vkCmdClearColorImage(cb, t->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
        }
        full_barrier(cb);
        s.pending_refs.push_back(t);
    }
    Texture out;
    out.obj_ = std::move(t);
    return out;
}

// Keeps a copy of the entries beside the Vulkan layout. create_bind_group reads that copy to size
// its pool and to find the kind of each binding, which a Vulkan layout handle cannot be asked for.
Result<BindGroupLayout> Device::create_bind_group_layout(std::span<const BindingLayout> entries) {
    DeviceState& s = *state_;
    auto l = std::make_shared<LayoutObject>();
    l->dev = owner_->state;
    l->entries.assign(entries.begin(), entries.end());
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const BindingLayout& e : entries) {
        VkDescriptorSetLayoutBinding b{};
        b.binding = e.binding;
        b.descriptorType = descriptor_type(e.kind);
        b.descriptorCount = 1;
        b.stageFlags = stages(e.visibility);
        // The device's nearest sampler is built into the layout, so callers supply just a texture
        // view. The pointer refers to one sampler, matching the descriptor count of 1.
        if (e.kind == BindingKind::SampledTexture) b.pImmutableSamplers = &s.nearest;
        bindings.push_back(b);
    }
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = uint32_t(bindings.size());
    info.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(s.device, &info, nullptr, &l->layout) != VK_SUCCESS)
        return fail("GPU bind group layout could not be made");
    BindGroupLayout out;
    out.obj_ = std::move(l);
    return out;
}

// Gives the bind group a pool of its own with room for exactly one set, checks the entries against
// the layout, then writes them in a single update. The layout must be a valid handle.
Result<BindGroup> Device::create_bind_group(const BindGroupLayout& layout, std::span<const BindGroupEntry> entries) {
    DeviceState& s = *state_;
    const LayoutObject& lo = *layout.obj_;
    auto g = std::make_shared<BindGroupObject>();
    g->dev = owner_->state;
    // The references collected here and below keep the layout, buffers and views alive as long as
    // the group, because a descriptor set holds raw handles and owns nothing.
    g->refs.push_back(layout.obj_);

    std::vector<VkDescriptorPoolSize> sizes;
    // One size entry is added per binding. Vulkan adds up entries of the same type, so two uniform
    // buffers and one texture give three entries that reserve two uniform descriptors and one
    // image descriptor.
    for (const BindingLayout& e : lo.entries) sizes.push_back({descriptor_type(e.kind), 1});
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool.maxSets = 1;
    pool.poolSizeCount = uint32_t(sizes.size());
    pool.pPoolSizes = sizes.data();
    // A layout without bindings still gets a set. The pool is then given one uniform descriptor
    // that the set does not consume, so that its size list is not empty.
    if (sizes.empty()) {
        static const VkDescriptorPoolSize one{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1};
        pool.poolSizeCount = 1;
        pool.pPoolSizes = &one;
    }
    if (vkCreateDescriptorPool(s.device, &pool, nullptr, &g->pool) != VK_SUCCESS)
        return fail("GPU bind group could not be made");
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    alloc.descriptorPool = g->pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &lo.layout;
    if (vkAllocateDescriptorSets(s.device, &alloc, &g->set) != VK_SUCCESS) return fail("GPU bind group could not be made");

    // Both arrays get their full size before the loop, because the writes store pointers into
    // them. Growing them with push_back could move the elements and leave earlier writes pointing
    // at freed memory.
    std::vector<VkDescriptorBufferInfo> buffers(entries.size());
    std::vector<VkDescriptorImageInfo> images(entries.size());
    std::vector<VkWriteDescriptorSet> writes;
    for (size_t i = 0; i < entries.size(); ++i) {
        const BindGroupEntry& e = entries[i];
        const BindingLayout* bl = nullptr;
        for (const BindingLayout& x : lo.entries)
            if (x.binding == e.binding) bl = &x;
        if (!bl) return fail(fmt::format("GPU bind group: binding {} is not in its layout", e.binding));
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = g->set;
        w.dstBinding = e.binding;
        w.descriptorCount = 1;
        w.descriptorType = descriptor_type(bl->kind);
        const bool is_buffer = bl->kind == BindingKind::UniformBuffer || bl->kind == BindingKind::StorageBuffer ||
                               bl->kind == BindingKind::ReadOnlyStorageBuffer;
        if (is_buffer) {
            if (!e.buffer.valid()) return fail(fmt::format("GPU bind group: binding {} needs a buffer", e.binding));
            const uint64_t total = e.buffer.obj_->size;
            // This test has to come first: it guarantees that the subtractions below cannot wrap
            // around.
            if (e.offset > total) return fail(fmt::format("GPU bind group: binding {} starts past its buffer", e.binding));
            // A size of 0 means the rest of the buffer. With 256 bytes and offset 192 it becomes
            // 64, while an explicit 100 is refused because only 64 remain. Comparing with the
            // remainder also avoids overflow in offset plus size.
            const uint64_t size = e.size ? e.size : total - e.offset;
            if (size > total - e.offset) return fail(fmt::format("GPU bind group: binding {} runs past its buffer", e.binding));
            const uint64_t limit = bl->kind == BindingKind::UniformBuffer ? s.limits.max_uniform_buffer_binding_size
                                                                         : s.limits.max_storage_buffer_binding_size;
            if (size > limit)
                return fail(fmt::format("GPU bind group: binding {} of {} bytes is above the device's limit of {}",
                                        e.binding, size, limit));
            buffers[i] = {e.buffer.obj_->buffer, e.offset, size};
            w.pBufferInfo = &buffers[i];
            g->refs.push_back(e.buffer.obj_);
        } else {
            if (!e.view.valid()) return fail(fmt::format("GPU bind group: binding {} needs a texture view", e.binding));
            // The image layout given here must match the one the image is in when the shader runs,
            // and create_texture puts images in the general layout. Storage images take no
            // sampler.
            images[i] = {bl->kind == BindingKind::SampledTexture ? s.nearest : VK_NULL_HANDLE, e.view.obj_->view,
                         VK_IMAGE_LAYOUT_GENERAL};
            w.pImageInfo = &images[i];
            g->refs.push_back(e.view.obj_);
        }
        writes.push_back(w);
    }
    // The update happens after all entries have passed their checks, while the info arrays are
    // still in scope. Vulkan reads them during the call and does not keep the pointers.
    vkUpdateDescriptorSets(s.device, uint32_t(writes.size()), writes.data(), 0, nullptr);
    BindGroup out;
    out.obj_ = std::move(g);
    return out;
}

Result<ShaderModule> Device::create_shader_module(std::span<const uint32_t> spirv, const std::string& label) {
    auto m = std::make_shared<ModuleObject>();
    m->dev = owner_->state;
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants the size in bytes, not words: 100 words of code give 400.
    info.codeSize = spirv.size_bytes();
    info.pCode = spirv.data();
    // The empty test comes first, so Vulkan is not called with a code size of 0, which it forbids.
    if (spirv.empty() || vkCreateShaderModule(state_->device, &info, nullptr, &m->module) != VK_SUCCESS)
        return fail(fmt::format("GPU shader module \"{}\" could not be made", label));
    ShaderModule out;
    out.obj_ = std::move(m);
    return out;
}

// The order of the groups matters: the layout at index 2 becomes descriptor set 2 in the shaders.
// Each group must be a valid handle, since its object is read directly.
Result<PipelineLayout> Device::create_pipeline_layout(std::span<const BindGroupLayout> groups) {
    if (groups.size() > state_->limits.max_bind_groups) return fail("GPU pipeline layout has too many bind groups");
    auto p = std::make_shared<PipelineLayoutObject>();
    p->dev = owner_->state;
    std::vector<VkDescriptorSetLayout> sets;
    for (const BindGroupLayout& g : groups) {
        sets.push_back(g.obj_->layout);
        p->groups.push_back(g.obj_);
    }
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = uint32_t(sets.size());
    info.pSetLayouts = sets.data();
    if (vkCreatePipelineLayout(state_->device, &info, nullptr, &p->layout) != VK_SUCCESS)
        return fail("GPU pipeline layout could not be made");
    PipelineLayout out;
    out.obj_ = std::move(p);
    return out;
}

// Gathers the fixed-function state in local structures that point to one another, so they must all
// stay alive until the create call near the end. The shader modules are not kept, because Vulkan
// allows them to be destroyed once the pipeline exists.
Result<RenderPipeline> Device::create_render_pipeline(const RenderPipelineDesc& d) {
    DeviceState& s = *state_;
    if (!d.layout.valid() || !d.vertex_module.valid() || !d.fragment_module.valid())
        return fail(fmt::format("GPU render pipeline \"{}\" lacks its layout or a shader", d.label));
    auto p = std::make_shared<PipelineObject>();
    p->dev = owner_->state;
    p->layout = d.layout.obj_;

    VkPipelineShaderStageCreateInfo shader_stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    shader_stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    shader_stages[0].module = d.vertex_module.obj_->module;
    shader_stages[0].pName = d.vertex_entry.c_str();
    shader_stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    shader_stages[1].module = d.fragment_module.obj_->module;
    shader_stages[1].pName = d.fragment_entry.c_str();

    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (uint32_t i = 0; i < d.buffers.size(); ++i) {
        const VertexBufferLayout& b = d.buffers[i];
        // The position in the list is the binding number used when vertex buffers are bound. If
        // buffer 0 has locations 0 and 1 and buffer 1 has location 2, the flat attribute list
        // pairs them as 0 with 0, 1 with 0 and 2 with 1.
        bindings.push_back({i, b.stride, b.per_instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
        for (const VertexAttribute& a : b.attributes) attributes.push_back({a.location, i, vertex_format(a.format), a.offset});
    }
    VkPipelineVertexInputStateCreateInfo vertex{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertex.vertexBindingDescriptionCount = uint32_t(bindings.size());
    vertex.pVertexBindingDescriptions = bindings.data();
    vertex.vertexAttributeDescriptionCount = uint32_t(attributes.size());
    vertex.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = d.topology == Topology::TriangleStrip ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP
                                                              : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // The counts are required even though the rectangles themselves are dynamic and left null
    // here.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    // The viewport is flipped (negative height) so that clip-space y points up; Vulkan judges the winding
    // in framebuffer coordinates, which then agree with the portable interface's.
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = d.cull == CullMode::None ? VK_CULL_MODE_NONE
                      : d.cull == CullMode::Front ? VK_CULL_MODE_FRONT_BIT
                                                  : VK_CULL_MODE_BACK_BIT;
    raster.frontFace = d.front_ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    // A width other than 1 needs an optional device feature, and the zero left by initialisation
    // would not be valid.
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // Matches the single-sample images that create_texture makes; attachments and pipeline must
    // agree on the sample count.
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    if (d.depth_stencil) {
        const DepthStencilState& ds = *d.depth_stencil;
        // The test stays on even when the comparison is Always, because Vulkan performs no depth
        // writes while the depth test is disabled.
        depth.depthTestEnable = VK_TRUE;
        depth.depthWriteEnable = ds.depth_write ? VK_TRUE : VK_FALSE;
        depth.depthCompareOp = compare_op(ds.depth_compare);
        // Turning this on costs no generality: a face that compares with Always and keeps on all
        // outcomes leaves the stencil unchanged.
        depth.stencilTestEnable = VK_TRUE;
        depth.front = stencil_state(ds.stencil_front, ds);
        depth.back = stencil_state(ds.stencil_back, ds);
        depth.minDepthBounds = 0.0f;
        depth.maxDepthBounds = 1.0f;
    }

    std::vector<VkPipelineColorBlendAttachmentState> blends;
    std::vector<VkFormat> formats;
    // Blend states and formats grow together, one of each per target, because Vulkan requires the
    // two attachment counts to be equal. Index i corresponds to fragment output location i.
    for (const ColorTargetState& t : d.targets) {
        VkPipelineColorBlendAttachmentState b{};
        // The low four bits pass straight through, so the mask must use Vulkan's order of red 1,
        // green 2, blue 4 and alpha 8. A mask of 7 writes colour and leaves alpha alone.
        b.colorWriteMask = t.write_mask & 0xF;
        // Without a blend state the structure stays zeroed, so blending is off and the shader
        // output replaces the target, subject to the mask.
        if (t.blend) {
            b.blendEnable = VK_TRUE;
            b.colorBlendOp = blend_op(t.blend->color.operation);
            b.srcColorBlendFactor = blend_factor(t.blend->color.src);
            b.dstColorBlendFactor = blend_factor(t.blend->color.dst);
            b.alphaBlendOp = blend_op(t.blend->alpha.operation);
            b.srcAlphaBlendFactor = blend_factor(t.blend->alpha.src);
            b.dstAlphaBlendFactor = blend_factor(t.blend->alpha.dst);
        }
        blends.push_back(b);
        formats.push_back(s.vk_format(t.format));
    }
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = uint32_t(blends.size());
    blend.pAttachments = blends.data();

    // Code that records draws with this pipeline must set the viewport and scissor, and the
    // stencil reference when the stencil test is on, since the pipeline carries no values for
    // them.
    const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                             VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 3;
    dynamic.pDynamicStates = dynamic_states;

    // With dynamic rendering the pipeline names its attachment formats directly instead of a
    // render pass. They must match the attachments in use when it draws.
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = uint32_t(formats.size());
    rendering.pColorAttachmentFormats = formats.data();
    // Depth and stencil share one combined format, taken from the device. Without a depth state
    // both remain undefined, which declares that there is no such attachment.
    if (d.depth_stencil) rendering.depthAttachmentFormat = rendering.stencilAttachmentFormat = s.depth_format;

    // The rendering structure is chained in through the second field, pNext. The render pass stays
    // null, which is what selects dynamic rendering.
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering};
    info.stageCount = 2;
    info.pStages = shader_stages;
    info.pVertexInputState = &vertex;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = d.layout.obj_->layout;
    if (vkCreateGraphicsPipelines(s.device, VK_NULL_HANDLE, 1, &info, nullptr, &p->pipeline) != VK_SUCCESS)
        return fail(fmt::format("GPU render pipeline \"{}\" could not be made", d.label));
    RenderPipeline out;
    out.obj_ = std::move(p);
    return out;
}

// Needs just a layout and one shader stage, with no fixed-function state. As with render
// pipelines, the layout is stored in the object and the shader module is not.
Result<ComputePipeline> Device::create_compute_pipeline(const ComputePipelineDesc& d) {
    if (!d.layout.valid() || !d.module.valid())
        return fail(fmt::format("GPU compute pipeline \"{}\" lacks its layout or its shader", d.label));
    auto p = std::make_shared<PipelineObject>();
    p->dev = owner_->state;
    p->layout = d.layout.obj_;
    // Render and compute pipelines share one object type, and this flag tells them apart.
    // create_render_pipeline does not set it.
    p->compute = true;
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = d.module.obj_->module;
    // Points into the caller's description, which outlives the create call, so the name needs no
    // copy.
    info.stage.pName = d.entry.c_str();
    info.layout = d.layout.obj_->layout;
    if (vkCreateComputePipelines(state_->device, VK_NULL_HANDLE, 1, &info, nullptr, &p->pipeline) != VK_SUCCESS)
        return fail(fmt::format("GPU compute pipeline \"{}\" could not be made", d.label));
    ComputePipeline out;
    out.obj_ = std::move(p);
    return out;
}

}  // namespace vl::gpu
