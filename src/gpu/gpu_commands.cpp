// Command encoding: render and compute passes and copies, each behind a barrier that orders it after
// everything before it.

#include <fmt/format.h>

#include <cmath>

#include "gpu/gpu_vk.hpp"

namespace vl::gpu {
namespace detail {

// Records Vulkan commands into one primary buffer per encoder. Device::create_command_encoder
// opens the buffer, passes and copies append to it, and finish closes it and hands the same shared
// CommandsObject to a CommandBuffer. The in_pass flag keeps the order: beginning a pass sets it,
// end clears it, and need_outside_pass rejects a copy, new pass or finish in between. Commands
// name raw Vulkan handles, so the objects they use also go into refs, which keeps them alive until
// the GPU has finished with the submission. Images stay in the general layout, so global memory
// barriers suffice and no layout transitions are recorded.
CommandsObject::~CommandsObject() {
    // A submitted buffer is freed with its submission; one never submitted is freed here.
    if (buffer && !submitted) {
        std::lock_guard lock(dev->m);
        vkFreeCommandBuffers(dev->device, dev->pool, 1, &buffer);
    }
}

namespace {

bool is_uint(TextureFormat f) { return f == TextureFormat::R32Uint || f == TextureFormat::Rgba32Uint; }

// Vulkan reads the union member that matches the attachment's format, so integer formats fill
// uint32 and the rest float32. Integer values are clamped before rounding because an out-of-range
// conversion would not give the nearest value: -3 becomes 0, 2.5 becomes 3 and 5e9 becomes
// 0xFFFFFFFF.
VkClearColorValue clear_value(TextureFormat f, const std::array<double, 4>& c) {
    VkClearColorValue v{};
    for (int i = 0; i < 4; ++i) {
        if (is_uint(f)) v.uint32[i] = c[i] <= 0 ? 0u : c[i] >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(std::llround(c[i]));
        else v.float32[i] = float(c[i]);
    }
    return v;
}

// Guards the start of passes and copies, and finish. Vulkan forbids transfers and nested passes
// inside a rendering scope, and a closed buffer accepts no more commands.
void need_outside_pass(const CommandsObject& c) {
    if (c.finished) broken_invariant("GPU: command encoder used after finish");
    if (c.in_pass) broken_invariant("GPU: a pass is still open");
}

}  // namespace
}  // namespace detail

using namespace detail;

CommandEncoder Device::create_command_encoder() {
    auto c = std::make_shared<CommandsObject>();
    // Shared ownership: an encoder or command buffer that outlives its Device handle still has the
    // pool its destructor frees into.
    c->dev = owner_->state;
    {
        std::lock_guard lock(state_->m);
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        info.commandPool = state_->pool;
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        if (vkAllocateCommandBuffers(state_->device, &info, &c->buffer) != VK_SUCCESS)
            broken_invariant("GPU: no command buffer");
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(c->buffer, &begin);
    CommandEncoder e;
    e.obj_ = std::move(c);
    return e;
}

// Checks that the attachments agree in size, opens dynamic rendering over their full area and sets
// the viewport, scissor and stencil reference. The returned pass is built on a bare pointer to the
// encoder's CommandsObject, so it must not outlive it, and its end must run before the encoder is
// used again.
RenderPass CommandEncoder::begin_render_pass(const RenderPassDesc& desc) {
    CommandsObject& c = *obj_;
    need_outside_pass(c);
    full_barrier(c.buffer);
    uint32_t width = 0, height = 0;
    auto size_from = [&](const TextureView& v) {
        const TextureDesc& d = v.obj_->texture->desc;
        // A width of 0 means no attachment has been seen yet; the first one sets the size and the
        // later ones must equal it.
        if (width == 0) {
            width = d.width;
            height = d.height;
        } else if (d.width != width || d.height != height) {
            broken_invariant("GPU: render pass attachments differ in size");
        }
    };
    std::vector<VkRenderingAttachmentInfo> colors;
    for (const ColorAttachment& a : desc.colors) {
        size_from(a.view);
        VkRenderingAttachmentInfo info{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        info.imageView = a.view.obj_->view;
        info.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        info.loadOp = a.load == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
        info.storeOp = a.store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        info.clearValue.color = clear_value(a.view.obj_->texture->desc.format, a.clear);
        colors.push_back(info);
        c.refs.push_back(a.view.obj_);
    }
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    VkRenderingAttachmentInfo stencil{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    if (desc.depth_stencil) {
        const DepthStencilAttachment& a = *desc.depth_stencil;
        size_from(a.view);
        // One view serves both aspects. Each attachment info has its own load op, while a single
        // store flag decides for both.
        depth.imageView = stencil.imageView = a.view.obj_->view;
        depth.imageLayout = stencil.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        depth.loadOp = a.depth_load == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
        stencil.loadOp = a.stencil_load == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
        depth.storeOp = stencil.storeOp = a.store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        depth.clearValue.depthStencil = {a.depth_clear, a.stencil_clear};
        stencil.clearValue.depthStencil = {a.depth_clear, a.stencil_clear};
        c.refs.push_back(a.view.obj_);
    }
    if (width == 0) broken_invariant("GPU: render pass without attachments");
    VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.renderArea = {{0, 0}, {width, height}};
    info.layerCount = 1;
    info.colorAttachmentCount = uint32_t(colors.size());
    info.pColorAttachments = colors.data();
    if (desc.depth_stencil) {
        info.pDepthAttachment = &depth;
        info.pStencilAttachment = &stencil;
    }
    vkCmdBeginRendering(c.buffer, &info);
    // Clip-space y up: the viewport starts at the bottom row and runs upwards.
    const VkViewport viewport{0.0f, float(height), float(width), -float(height), 0.0f, 1.0f};
    // With a height of 600 the viewport has y 600 and height -600, so clip y 1 lands on row 0 and
    // clip y -1 on row 600. The scissor keeps plain framebuffer coordinates.
    const VkRect2D scissor{{0, 0}, {width, height}};
    vkCmdSetViewport(c.buffer, 0, 1, &viewport);
    vkCmdSetScissor(c.buffer, 0, 1, &scissor);
    // The pass begins with reference 0, so a pipeline whose stencil reference is dynamic has a
    // defined value before set_stencil_reference is called.
    vkCmdSetStencilReference(c.buffer, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    c.in_pass = true;
    return RenderPass(&c);
}

void RenderPass::set_pipeline(const RenderPipeline& p) {
    vkCmdBindPipeline(c_->buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, p.obj_->pipeline);
    c_->refs.push_back(p.obj_);
    // A bare pointer is enough here because refs, filled just above, owns the pipeline;
    // set_bind_group reads its layout through it.
    pipeline_ = p.obj_.get();
}

// Descriptor sets are bound against the current pipeline's layout, so set_pipeline has to come
// first.
void RenderPass::set_bind_group(uint32_t index, const BindGroup& g) {
    if (!pipeline_) broken_invariant("GPU: bind group set before a pipeline");
    vkCmdBindDescriptorSets(c_->buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_->layout->layout, index, 1,
                            &g.obj_->set, 0, nullptr);
    c_->refs.push_back(g.obj_);
}

void RenderPass::set_vertex_buffer(uint32_t slot, const Buffer& b, uint64_t offset) {
    vkCmdBindVertexBuffers(c_->buffer, slot, 1, &b.obj_->buffer, &offset);
    c_->refs.push_back(b.obj_);
}

void RenderPass::set_stencil_reference(uint32_t reference) {
    vkCmdSetStencilReference(c_->buffer, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
}

void RenderPass::draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance) {
    if (vertex_count && instance_count) vkCmdDraw(c_->buffer, vertex_count, instance_count, first_vertex, first_instance);
}

void RenderPass::end() {
    vkCmdEndRendering(c_->buffer);
    c_->in_pass = false;
}

// Vulkan has no begin command for compute, so the pass exists only as the in_pass flag, which
// holds off copies and other passes until end.
ComputePass CommandEncoder::begin_compute_pass() {
    CommandsObject& c = *obj_;
    need_outside_pass(c);
    full_barrier(c.buffer);
    c.in_pass = true;
    return ComputePass(&c);
}

void ComputePass::set_pipeline(const ComputePipeline& p) {
    vkCmdBindPipeline(c_->buffer, VK_PIPELINE_BIND_POINT_COMPUTE, p.obj_->pipeline);
    c_->refs.push_back(p.obj_);
    pipeline_ = p.obj_.get();
}

void ComputePass::set_bind_group(uint32_t index, const BindGroup& g) {
    if (!pipeline_) broken_invariant("GPU: bind group set before a pipeline");
    vkCmdBindDescriptorSets(c_->buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_->layout->layout, index, 1,
                            &g.obj_->set, 0, nullptr);
    c_->refs.push_back(g.obj_);
}

// A zero in one dimension means no workgroups, so neither the barrier nor the dispatch is
// recorded.
void ComputePass::dispatch(uint32_t x, uint32_t y, uint32_t z) {
    if (x && y && z) {
        // Dispatches within one pass see each other's writes, as they would in sequence.
        full_barrier(c_->buffer);
        vkCmdDispatch(c_->buffer, x, y, z);
    }
}

void ComputePass::end() { c_->in_pass = false; }

void CommandEncoder::copy_buffer_to_buffer(const Buffer& src, uint64_t src_offset, const Buffer& dst,
                                           uint64_t dst_offset, uint64_t size) {
    CommandsObject& c = *obj_;
    need_outside_pass(c);
    // The offset is tested first so that the subtraction cannot wrap, and offset plus size is
    // never formed because it could overflow. In a 256-byte buffer, offset 200 leaves 56 bytes, so
    // a size of 100 is refused. The test precedes the early return, so an empty copy still needs
    // valid offsets.
    if (src_offset > src.obj_->size || size > src.obj_->size - src_offset || dst_offset > dst.obj_->size ||
        size > dst.obj_->size - dst_offset)
        broken_invariant("GPU: buffer copy outside a buffer");
    if (size == 0) return;
    full_barrier(c.buffer);
    const VkBufferCopy region{src_offset, dst_offset, size};
    vkCmdCopyBuffer(c.buffer, src.obj_->buffer, dst.obj_->buffer, 1, &region);
    c.refs.push_back(src.obj_);
    c.refs.push_back(dst.obj_);
}

namespace {

// The copy region of a whole colour texture against rows of `bytes_per_row` bytes from `offset` in a buffer.
VkBufferImageCopy whole_texture_region(const TextureObject& t, const BufferObject& b, uint64_t offset,
                                       uint32_t bytes_per_row) {
    const TextureDesc& d = t.desc;
    const uint32_t texel = texel_size(d.format);
    // The last row needs only its texels, not its padding: a 100 by 50 Rgba8Unorm texture with 512
    // bytes per row takes 512 * 49 + 400 = 25488 bytes.
    const uint64_t need = uint64_t(bytes_per_row) * (d.height - 1) + uint64_t(d.width) * texel;
    // Depth/stencil is refused because the region names the colour aspect, and the stride must be
    // a multiple of the texel size because Vulkan takes it in texels.
    if (d.format == TextureFormat::Depth24PlusStencil8 || bytes_per_row % texel ||
        uint64_t(bytes_per_row) < uint64_t(d.width) * texel || offset > b.size || need > b.size - offset)
        broken_invariant("GPU: texture copy outside its buffer");
    VkBufferImageCopy region{};
    region.bufferOffset = offset;
    region.bufferRowLength = bytes_per_row / texel;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {d.width, d.height, 1};
    return region;
}

}  // namespace

void CommandEncoder::copy_texture_to_buffer(const Texture& src, const Buffer& dst, uint64_t offset,
                                            uint32_t bytes_per_row) {
    CommandsObject& c = *obj_;
    need_outside_pass(c);
    const VkBufferImageCopy region = whole_texture_region(*src.obj_, *dst.obj_, offset, bytes_per_row);
    full_barrier(c.buffer);
    vkCmdCopyImageToBuffer(c.buffer, src.obj_->image, VK_IMAGE_LAYOUT_GENERAL, dst.obj_->buffer, 1, &region);
    c.refs.push_back(src.obj_);
    c.refs.push_back(dst.obj_);
}

void CommandEncoder::copy_buffer_to_texture(const Buffer& src, uint64_t offset, uint32_t bytes_per_row,
                                            const Texture& dst) {
    CommandsObject& c = *obj_;
    need_outside_pass(c);
    const VkBufferImageCopy region = whole_texture_region(*dst.obj_, *src.obj_, offset, bytes_per_row);
    full_barrier(c.buffer);
    vkCmdCopyBufferToImage(c.buffer, src.obj_->buffer, dst.obj_->image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    c.refs.push_back(src.obj_);
    c.refs.push_back(dst.obj_);
}

// Copies width by height texels from the origin of src to the origin of dst. Both must have the
// same format, and an empty area returns before the barrier.
void CommandEncoder::copy_texture_to_texture(const Texture& src, const Texture& dst, uint32_t width, uint32_t height) {
    CommandsObject& c = *obj_;
    need_outside_pass(c);
    const TextureDesc& s = src.obj_->desc;
    const TextureDesc& d = dst.obj_->desc;
    if (width > s.width || width > d.width || height > s.height || height > d.height || s.format != d.format ||
        d.format == TextureFormat::Depth24PlusStencil8)
        broken_invariant("GPU: texture copy outside a texture or between formats");
    if (width == 0 || height == 0) return;
    full_barrier(c.buffer);
    VkImageCopy region{};
    region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = {width, height, 1};
    vkCmdCopyImage(c.buffer, src.obj_->image, VK_IMAGE_LAYOUT_GENERAL, dst.obj_->image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    c.refs.push_back(src.obj_);
    c.refs.push_back(dst.obj_);
}

void CommandEncoder::clear_buffer(const Buffer& b) {
    CommandsObject& c = *obj_;
    need_outside_pass(c);
    full_barrier(c.buffer);
    vkCmdFillBuffer(c.buffer, b.obj_->buffer, 0, VK_WHOLE_SIZE, 0);
    c.refs.push_back(b.obj_);
}

// The CommandBuffer shares obj_ with the encoder rather than taking it, so a later call on the
// encoder meets the finished flag and is rejected, as is a second finish.
CommandBuffer CommandEncoder::finish() {
    CommandsObject& c = *obj_;
    need_outside_pass(c);
    // Makes the work's writes available to later submissions and to the host.
    full_barrier(c.buffer);
    vkEndCommandBuffer(c.buffer);
    c.finished = true;
    CommandBuffer out;
    out.obj_ = obj_;
    return out;
}

}  // namespace vl::gpu
