/*
 * Exercises the Vulkan wrapper end to end on a real driver: buffers, queue writes, compute,
 * rendering, staging failures, limits and adapter choice. Most tests share a fixture that makes an
 * instance, device and queue, record commands into an encoder, submit the finished result, and
 * copy it into a map_read buffer to compare words on the CPU. No test waits after a submit,
 * because reading the buffer back does the waiting. Validation messages are gathered by the
 * instance and turned into failures at teardown, so a test with correct pixels can still fail.
 */
#include "gpu/gpu.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/env_guard.hpp"
#include "support/gpu_driver.hpp"

namespace vl::gpu {
namespace {

// The shader arrays are filled at compile time from generated word lists, so the tests load no
// shader files at run time. They are uint32_t because Vulkan takes shader code as 32-bit words.
constexpr uint32_t scale_comp[] = {
#include "scale.comp.inc"
};
constexpr uint32_t store_comp[] = {
#include "store.comp.inc"
};
constexpr uint32_t flat_vert[] = {
#include "flat.vert.inc"
};
constexpr uint32_t flat_frag[] = {
#include "flat.frag.inc"
};
constexpr uint32_t fullscreen_vert[] = {
#include "fullscreen.vert.inc"
};
constexpr uint32_t fetch_frag[] = {
#include "fetch.frag.inc"
};

// Views a container's elements as raw bytes without copying, so the container must outlive the
// span. A temporary passed inside a write_buffer call lasts until that full expression ends, which
// is long enough.
std::span<const uint8_t> bytes_of(const auto& v) {
    return {reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(v[0])};
}

class GpuTest : public ::testing::Test {
protected:
    // The ASSERT macros return from SetUp at the first failure. GoogleTest then skips the test
    // body but still runs TearDown, which therefore has to cope with a missing instance.
    void SetUp() override {
        test::keep_gpu_driver_loaded();
        // CPU devices are offered only when software is set. Validation is on so that TearDown has
        // messages to collect.
        instance = Instance::create({.validation = true, .software = true});
        ASSERT_TRUE(instance) << "no Vulkan instance";
        auto adapter = instance->request_adapter();
        ASSERT_TRUE(adapter) << "no Vulkan adapter (the CPU driver is installed by scripts/deps.sh)";
        auto d = adapter->request_device("test");
        ASSERT_TRUE(d) << d.error().message;
        device = *d;
        queue = device.queue();
    }

    void TearDown() override {
        if (!instance) return;
        // The handles are dropped before the messages are read, so that complaints raised while
        // the device is being destroyed are caught too. The instance must stay alive until then
        // because it holds the messages.
        device = Device{};
        queue = Queue{};
        for (const auto& m : instance->validation_messages()) ADD_FAILURE() << "validation: " << m;
    }

    // Uses EXPECT because GoogleTest's ASSERT macros work only in functions that return void. The
    // same goes for the other helpers that return a value.
    Buffer buffer(uint64_t size, uint32_t usage) {
        auto b = device.create_buffer(size, usage);
        EXPECT_TRUE(b) << b.error().message;
        return *b;
    }

    // n counts 32-bit words, not bytes. The buffer needs map_read usage, or the read is refused.
    std::vector<uint32_t> read_words(const Buffer& b, size_t n) {
        std::vector<uint32_t> out(n);
        auto r = device.read_buffer(b, 0, {reinterpret_cast<uint8_t*>(out.data()), n * 4});
        EXPECT_TRUE(r) << r.error().message;
        return out;
    }

    // Copies a whole texture of 4-byte texels into a new read-back buffer and returns its words.
    std::vector<uint32_t> read_texture(const Texture& t) {
        const size_t n = size_t(t.width()) * t.height();
        Buffer rb = buffer(n * 4, buffer_usage::map_read | buffer_usage::copy_dst);
        CommandEncoder e = device.create_command_encoder();
        // Rows are packed with no padding, so texel (x, y) ends up at word y * width + x. A
        // 20-wide texture uses 80 bytes a row. The texture needs copy_src usage.
        e.copy_texture_to_buffer(t, rb, 0, t.width() * 4);
        EXPECT_TRUE(queue.submit(e.finish()));
        return read_words(rb, n);
    }

    // Declared first so that it is destroyed last, after the queue and the device made from it.
    std::optional<Instance> instance;
    Device device;
    Queue queue;
};

TEST_F(GpuTest, NewBuffersAndTexturesReadAsZero) {
    // Nothing is written before the read, so the zeros must come from creation itself. 256 bytes
    // make 64 words.
    Buffer b = buffer(256, buffer_usage::map_read | buffer_usage::copy_dst);
    for (uint32_t w : read_words(b, 64)) EXPECT_EQ(w, 0u);
    auto t = device.create_texture({8, 4, TextureFormat::R32Uint, texture_usage::copy_src, "zeros"});
    ASSERT_TRUE(t);
    for (uint32_t w : read_texture(*t)) EXPECT_EQ(w, 0u);
}

TEST_F(GpuTest, QueueWritesKeepSubmissionOrder) {
    // A write between two submissions lands after the first one's copy and before the second one's.
    Buffer a = buffer(64, buffer_usage::copy_src | buffer_usage::copy_dst);
    Buffer first = buffer(64, buffer_usage::map_read | buffer_usage::copy_dst);
    Buffer second = buffer(64, buffer_usage::map_read | buffer_usage::copy_dst);
    const std::vector<uint32_t> ones(16, 1), twos(16, 2);
    ASSERT_TRUE(queue.write_buffer(a, 0, bytes_of(ones)));
    CommandEncoder e1 = device.create_command_encoder();
    e1.copy_buffer_to_buffer(a, 0, first, 0, 64);
    ASSERT_TRUE(queue.submit(e1.finish()));
    ASSERT_TRUE(queue.write_buffer(a, 0, bytes_of(twos)));
    CommandEncoder e2 = device.create_command_encoder();
    e2.copy_buffer_to_buffer(a, 0, second, 0, 64);
    ASSERT_TRUE(queue.submit(e2.finish()));
    // Both reads come after both submissions. Had the second write overtaken the first copy, this
    // buffer would hold twos.
    EXPECT_EQ(read_words(first, 16), ones);
    EXPECT_EQ(read_words(second, 16), twos);
}

TEST_F(GpuTest, ComputeDispatchesSeeEarlierWrites) {
    const uint32_t count = 1000;
    std::vector<uint32_t> in(count);
    for (uint32_t i = 0; i < count; ++i) in[i] = i;
    Buffer src = buffer(count * 4, buffer_usage::storage | buffer_usage::copy_dst);
    Buffer dst = buffer(count * 4, buffer_usage::storage | buffer_usage::copy_src);
    Buffer params0 = buffer(16, buffer_usage::uniform | buffer_usage::copy_dst);
    Buffer params1 = buffer(16, buffer_usage::uniform | buffer_usage::copy_dst);
    Buffer rb = buffer(count * 4, buffer_usage::map_read | buffer_usage::copy_dst);
    ASSERT_TRUE(queue.write_buffer(src, 0, bytes_of(in)));
    // The two parameter blocks differ only in their last word, 0 for the first dispatch and 1 for
    // the second.
    ASSERT_TRUE(queue.write_buffer(params0, 0, bytes_of(std::vector<uint32_t>{3, 7, count, 0})));
    ASSERT_TRUE(queue.write_buffer(params1, 0, bytes_of(std::vector<uint32_t>{3, 7, count, 1})));

    const std::array<BindingLayout, 3> entries = {{
        {0, stage::compute, BindingKind::UniformBuffer},
        {1, stage::compute, BindingKind::ReadOnlyStorageBuffer},
        {2, stage::compute, BindingKind::StorageBuffer},
    }};
    auto layout = device.create_bind_group_layout(entries);
    ASSERT_TRUE(layout);
    // Both groups bind the same src and dst through one layout, so switching between them changes
    // only the parameters.
    auto g0 = device.create_bind_group(*layout, std::array<BindGroupEntry, 3>{{{0, params0}, {1, src}, {2, dst}}});
    auto g1 = device.create_bind_group(*layout, std::array<BindGroupEntry, 3>{{{0, params1}, {1, src}, {2, dst}}});
    ASSERT_TRUE(g0 && g1);
    auto module = device.create_shader_module(scale_comp, "scale");
    auto pl = device.create_pipeline_layout(std::span(&*layout, 1));
    ASSERT_TRUE(module && pl);
    auto pipeline = device.create_compute_pipeline({"scale", *pl, *module});
    ASSERT_TRUE(pipeline) << pipeline.error().message;

    CommandEncoder e = device.create_command_encoder();
    ComputePass pass = e.begin_compute_pass();
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, *g0);
    // Rounds up: (1000 + 63) / 64 = 16 groups. Plain division would give 15, which at 64 elements
    // a group reaches only 960.
    pass.dispatch((count + 63) / 64);
    // The pipeline stays set across the dispatches. No barrier is recorded here although both
    // dispatches bind dst as writable storage, so keeping them in order is left to the wrapper, as
    // is the step from compute writes to the copy below.
    pass.set_bind_group(0, *g1);
    pass.dispatch((count + 63) / 64);
    pass.end();
    e.copy_buffer_to_buffer(dst, 0, rb, 0, count * 4);
    ASSERT_TRUE(queue.submit(e.finish()));
    const auto out = read_words(rb, count);
    // For i = 10 the expected word is 10 * 3 + 7 + 1 = 38. The final 1 needs the second dispatch
    // to have taken effect.
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(out[i], i * 3 + 7 + 1) << i;
}

TEST_F(GpuTest, StorageTexturesAreWrittenByCompute) {
    auto tex = device.create_texture({20, 10, TextureFormat::R32Uint,
                                      texture_usage::storage_binding | texture_usage::copy_src, "store"});
    ASSERT_TRUE(tex);
    // A storage texture entry also names its texel format, which has to agree with the texture
    // bound to it.
    const BindingLayout entry{0, stage::compute, BindingKind::StorageTexture, TextureFormat::R32Uint};
    auto layout = device.create_bind_group_layout(std::span(&entry, 1));
    ASSERT_TRUE(layout);
    BindGroupEntry be;
    be.binding = 0;
    be.view = tex->view();
    auto group = device.create_bind_group(*layout, std::span(&be, 1));
    auto module = device.create_shader_module(store_comp);
    auto pl = device.create_pipeline_layout(std::span(&*layout, 1));
    ASSERT_TRUE(group && module && pl);
    auto pipeline = device.create_compute_pipeline({"store", *pl, *module});
    ASSERT_TRUE(pipeline);
    CommandEncoder e = device.create_command_encoder();
    ComputePass pass = e.begin_compute_pass();
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, *group);
    // The 3 x 2 groups must cover all 20 x 10 texels, since the loop below checks each of them,
    // including the partly filled groups at the right and bottom edges.
    pass.dispatch(3, 2);
    pass.end();
    ASSERT_TRUE(queue.submit(e.finish()));
    const auto words = read_texture(*tex);
    // Each texel encodes its own position: (3, 2) holds 2003 and sits at word 2 * 20 + 3 = 43.
    // Swapped axes or a wrong row pitch would show up at once.
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 20; ++x) ASSERT_EQ(words[y * 20 + x], x + 1000 * y);
}

// Two render targets (RGBA8 colour with optional blending, r32uint id) and a depth/stencil target.
struct Scene {
    Texture colour, ids, depth;
    RenderPipeline pipeline;
};

// One vertex of 32 bytes, laid out to match the pipeline's vertex buffer: four floats at offset 0
// and four uint32 at offset 16. The pads fill the second group, so changing the fields means
// changing the stride and offsets in the test below as well.
struct Corner {
    float x, y, z, w;
    uint32_t rgba, id, pad0, pad1;
};

// Draws two overlapping triangles in one pass, then samples the results in a second. Row 1 and row
// 7 of the 8 rows are checked: their centres lie at clip y 0.625 and -0.875, so a flipped y axis
// would swap the two results.
TEST_F(GpuTest, RenderPassUsesClipSpaceYUpDepthStencilAndBlending) {
    const uint32_t w = 16, h = 8;
    auto colour = device.create_texture({w, h, TextureFormat::Rgba8Unorm,
                                         texture_usage::render_attachment | texture_usage::copy_src, "colour"});
    auto ids = device.create_texture({w, h, TextureFormat::R32Uint,
                                      texture_usage::render_attachment | texture_usage::copy_src |
                                          texture_usage::texture_binding, "ids"});
    auto depth = device.create_texture({w, h, TextureFormat::Depth24PlusStencil8,
                                        texture_usage::render_attachment | texture_usage::texture_binding, "depth"});
    ASSERT_TRUE(colour && ids && depth);

    auto vs = device.create_shader_module(flat_vert);
    auto fs = device.create_shader_module(flat_frag);
    auto empty_layout = device.create_bind_group_layout({});
    auto pl = device.create_pipeline_layout(std::span(&*empty_layout, 1));
    ASSERT_TRUE(vs && fs && pl);

    // Builds the two pipelines, which share shaders, vertex layout and targets and differ only in
    // depth test, stencil test and blending.
    auto make = [&](CompareFunction depth_compare, CompareFunction stencil_compare, bool blend) {
        RenderPipelineDesc d;
        d.label = "flat";
        d.layout = *pl;
        d.vertex_module = *vs;
        d.fragment_module = *fs;
        d.buffers = {{32, false, {{VertexFormat::Float32x4, 0, 0}, {VertexFormat::Uint32x4, 16, 1}}}};
        ColorTargetState c{TextureFormat::Rgba8Unorm};
        // Colour becomes source * alpha + target * (1 - alpha), while alpha keeps the larger
        // value. The id target gets no blend state because Vulkan does not blend integer formats,
        // so a new id simply replaces the old one.
        if (blend)
            c.blend = BlendState{{BlendOperation::Add, BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha},
                                 {BlendOperation::Max, BlendFactor::One, BlendFactor::One}};
        d.targets = {c, ColorTargetState{TextureFormat::R32Uint}};
        DepthStencilState ds;
        ds.depth_write = true;
        ds.depth_compare = depth_compare;
        // A fragment that passes both tests raises the stencil by one. The first triangle so marks
        // the top half with 1, and the second is let through only where that mark exists.
        ds.stencil_front = ds.stencil_back = {stencil_compare, StencilOperation::Keep, StencilOperation::Keep,
                                              StencilOperation::IncrementClamp};
        d.depth_stencil = ds;
        d.cull = CullMode::Back;  // the triangles below wind counter-clockwise: front faces
        auto p = device.create_render_pipeline(d);
        EXPECT_TRUE(p) << p.error().message;
        return *p;
    };
    RenderPipeline opaque = make(CompareFunction::Less, CompareFunction::Always, false);
    RenderPipeline blended = make(CompareFunction::Less, CompareFunction::NotEqual, true);

    // Triangle A covers the top half (clip y > 0) at depth 0.5, red, id 7. Triangle B covers the whole
    // target at depth 0.25, half-transparent green, id 9, drawn blended only where the stencil is not 0.
    const std::vector<Corner> corners = {
        {-1, 0, 0.5f, 1, 0xFF0000FF, 7}, {3, 0, 0.5f, 1, 0xFF0000FF, 7}, {-1, 2, 0.5f, 1, 0xFF0000FF, 7},
        {-1, -1, 0.25f, 1, 0x8000FF00, 9}, {3, -1, 0.25f, 1, 0x8000FF00, 9}, {-1, 3, 0.25f, 1, 0x8000FF00, 9},
    };
    // Both triangles reach past the target. Their slanted edges run through clip (1, 1), the top
    // right corner, so no pixel of the intended area is left out.
    Buffer vb = buffer(corners.size() * sizeof(Corner), buffer_usage::vertex | buffer_usage::copy_dst);
    ASSERT_TRUE(queue.write_buffer(vb, 0, bytes_of(corners)));

    CommandEncoder e = device.create_command_encoder();
    RenderPassDesc rp;
    // The clear values double as the expected result where nothing is drawn: opaque blue reads
    // back as 0xFFFF0000, since red is the lowest byte, and the id as 3.
    rp.colors = {{colour->view(), LoadOp::Clear, {0, 0, 1, 1}}, {ids->view(), LoadOp::Clear, {3, 0, 0, 0}}};
    // Depth starts at 1.0, so 0.5 passes Less, and then 0.25 passes against 0.5. The stencil
    // starts at 0, which the blended pipeline rejects.
    rp.depth_stencil = DepthStencilAttachment{depth->view(), LoadOp::Clear, 1.0f, LoadOp::Clear, 0};
    RenderPass pass = e.begin_render_pass(rp);
    pass.set_pipeline(opaque);
    pass.set_vertex_buffer(0, vb);
    pass.draw(3);
    pass.set_pipeline(blended);
    // Starts at vertex 3, the second triangle. The vertex buffer set earlier stays bound when the
    // pipeline changes.
    pass.draw(3, 1, 3);
    pass.end();
    ASSERT_TRUE(queue.submit(e.finish()));

    const auto pixels = read_texture(*colour);
    const auto id_words = read_texture(*ids);
    // Top rows: red under half-transparent green (the stencil was raised there); alpha takes the max.
    const uint32_t top = pixels[1 * w + 3];
    // The green triangle's alpha is 0x80, or 128 / 255 = 0.502. Red keeps 255 * 0.498 = 127 and
    // green gets 255 * 0.502 = 128. One step of tolerance allows for rounding.
    EXPECT_NEAR(int(top & 0xFF), 127, 1);
    EXPECT_NEAR(int((top >> 8) & 0xFF), 128, 1);
    EXPECT_EQ(top >> 24, 0xFFu);
    EXPECT_EQ(id_words[1 * w + 3], 9u);
    // Bottom rows: nothing raised the stencil, so the blended triangle did not draw there.
    EXPECT_EQ(pixels[(h - 1) * w + 3], 0xFFFF0000u);
    EXPECT_EQ(id_words[(h - 1) * w + 3], 3u);

    // A second pass reads the id and depth targets as textures.
    auto out = device.create_texture({w, h, TextureFormat::R32Uint,
                                      texture_usage::render_attachment | texture_usage::copy_src, "fetched"});
    auto fvs = device.create_shader_module(fullscreen_vert);
    auto ffs = device.create_shader_module(fetch_frag);
    const std::array<BindingLayout, 2> entries = {{{0, stage::fragment, BindingKind::SampledTexture},
                                                   {1, stage::fragment, BindingKind::SampledTexture}}};
    auto layout = device.create_bind_group_layout(entries);
    ASSERT_TRUE(out && fvs && ffs && layout);
    BindGroupEntry b0, b1;
    b0.binding = 0;
    b0.view = ids->view();
    b1.binding = 1;
    // The texture holds depth and stencil together, and a view that a shader samples may select
    // only one of them.
    b1.view = depth->view(Aspect::DepthOnly);
    auto group = device.create_bind_group(*layout, std::array<BindGroupEntry, 2>{b0, b1});
    auto fpl = device.create_pipeline_layout(std::span(&*layout, 1));
    ASSERT_TRUE(group && fpl);
    RenderPipelineDesc d;
    d.layout = *fpl;
    d.vertex_module = *fvs;
    d.fragment_module = *ffs;
    d.targets = {ColorTargetState{TextureFormat::R32Uint}};
    auto fetch = device.create_render_pipeline(d);
    ASSERT_TRUE(fetch) << fetch.error().message;
    CommandEncoder e2 = device.create_command_encoder();
    RenderPassDesc rp2;
    rp2.colors = {{out->view(), LoadOp::Clear, {0, 0, 0, 0}}};
    RenderPass p2 = e2.begin_render_pass(rp2);
    p2.set_pipeline(*fetch);
    p2.set_bind_group(0, *group);
    // No vertex buffer is described or bound, so the vertex shader has to make its three corners
    // by itself.
    p2.draw(3);
    p2.end();
    ASSERT_TRUE(queue.submit(e2.finish()));
    const auto fetched = read_texture(*out);
    // The shader's result is id * 1000 + depth * 100. The bottom row gives 3100, which also shows
    // that fragments rejected by the stencil test left the depth untouched.
    EXPECT_EQ(fetched[1 * w + 3], 9u * 1000 + 25);          // id 9, depth 0.25
    EXPECT_EQ(fetched[(h - 1) * w + 3], 3u * 1000 + 100);   // clear id, clear depth 1.0
}

TEST_F(GpuTest, DroppedObjectsLiveUntilTheirWorkIsDone) {
    Buffer rb = buffer(4096, buffer_usage::map_read | buffer_usage::copy_dst);
    {
        Buffer src = buffer(4096, buffer_usage::copy_src | buffer_usage::copy_dst);
        ASSERT_TRUE(queue.write_buffer(src, 0, bytes_of(std::vector<uint32_t>(1024, 0xABCDu))));
        CommandEncoder e = device.create_command_encoder();
        e.copy_buffer_to_buffer(src, 0, rb, 0, 4096);
        ASSERT_TRUE(queue.submit(e.finish()));
    }  // src and the encoder are gone before the copy is waited for
    // The submission has to keep src alive after its last handle is gone. If its memory were
    // released early, the copy could deliver other words or raise a validation message.
    for (uint32_t w : read_words(rb, 1024)) ASSERT_EQ(w, 0xABCDu);
    // An encoder that is never submitted costs nothing.
    CommandEncoder unused = device.create_command_encoder();
    // Recorded but not run. Discarding it must also raise no validation message, or TearDown fails
    // the test.
    unused.clear_buffer(rb);
}

TEST_F(GpuTest, AStagingBufferTheDriverRefusesFailsTheWriteAndTheNextOneStagesAnew) {
    struct Case {
        StagingFault fault;
        const char* says;
    };
    // The text serves both as the trace label and as the fragment the error message must contain,
    // so it tells the two faults apart.
    for (const Case& c : {Case{StagingFault::Allocation, "out of memory"}, Case{StagingFault::Map, "mapped"}}) {
        SCOPED_TRACE(c.says);
        // A device of its own, whose first write has to make a staging buffer.
        auto d = instance->request_adapter()->request_device("staging");
        ASSERT_TRUE(d);
        Queue q = d->queue();
        auto dst = d->create_buffer(64, buffer_usage::copy_src | buffer_usage::copy_dst);
        auto rb = d->create_buffer(64, buffer_usage::map_read | buffer_usage::copy_dst);
        ASSERT_TRUE(dst && rb);
        // Copies dst into rb and returns its 16 words. It is called after the failed write and
        // again after the good one, so it also shows that the queue still accepts work.
        auto copied = [&] {
            CommandEncoder e = d->create_command_encoder();
            e.copy_buffer_to_buffer(*dst, 0, *rb, 0, 64);
            EXPECT_TRUE(q.submit(e.finish()));
            std::vector<uint32_t> out(16);
            EXPECT_TRUE(d->read_buffer(*rb, 0, {reinterpret_cast<uint8_t*>(out.data()), 64}));
            return out;
        };
        const std::vector<uint32_t> ones(16, 1);
        // Arms one failure. The second write succeeds without any reset, so the fault must be used
        // up by the first.
        fail_next_staging(c.fault);
        const auto failed = q.write_buffer(*dst, 0, bytes_of(ones));
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().message.find(c.says), std::string::npos) << failed.error().message;
        // New buffers read as zero, so zeros here mean the failed write left nothing behind.
        EXPECT_EQ(copied(), std::vector<uint32_t>(16, 0));
        ASSERT_TRUE(q.write_buffer(*dst, 0, bytes_of(ones)));
        EXPECT_EQ(copied(), ones);
        // A refused staging buffer is an error of that one call and must not mark the device as
        // lost.
        EXPECT_FALSE(d->lost());
    }
}

TEST_F(GpuTest, RequestsAboveTheLimitsAreErrors) {
    const Limits& l = device.limits();
    // One byte over the limit is enough to be refused, and the error has to carry the label so
    // that the caller can tell which buffer it was. Refusals must also raise no validation
    // message, since TearDown would report it.
    auto big = device.create_buffer(l.max_buffer_size + 1, buffer_usage::storage, "huge");
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().message.find("huge"), std::string::npos);
    EXPECT_FALSE(device.create_texture({l.max_texture_dimension_2d + 1, 4, TextureFormat::Rgba8Unorm,
                                        texture_usage::copy_src, "wide"}));
    EXPECT_FALSE(device.create_texture({0, 4, TextureFormat::Rgba8Unorm, texture_usage::copy_src, "empty"}));
    // The buffer itself may exceed the uniform binding limit, so creating it succeeds. It is
    // binding it whole that fails further down.
    Buffer u = buffer(l.max_uniform_buffer_binding_size + 16, buffer_usage::uniform);
    const BindingLayout entry{0, stage::compute, BindingKind::UniformBuffer};
    auto layout = device.create_bind_group_layout(std::span(&entry, 1));
    ASSERT_TRUE(layout);
    const BindGroupEntry be{0, u};
    EXPECT_FALSE(device.create_bind_group(*layout, std::span(&be, 1)));
    Buffer plain = buffer(16, buffer_usage::copy_dst);
    std::array<uint8_t, 16> out{};
    // The sizes match, so the refusal comes from the missing map_read usage.
    EXPECT_FALSE(device.read_buffer(plain, 0, out));
    CommandEncoder e = device.create_command_encoder();
    CommandBuffer cb = e.finish();
    ASSERT_TRUE(queue.submit(cb));
    EXPECT_FALSE(queue.submit(cb));  // a command buffer runs once
}

TEST_F(GpuTest, DeviceLimitsAreTheDefaultsWithTheAdaptersBufferSizes) {
    auto adapter = instance->request_adapter();
    ASSERT_TRUE(adapter);
    EXPECT_FALSE(adapter->name().empty());
    const Limits& l = device.limits();
    // The two buffer sizes follow the adapter, while the texture and uniform limits below stay at
    // or under fixed ceilings even if the adapter could do more.
    EXPECT_EQ(l.max_storage_buffer_binding_size, adapter->limits().max_storage_buffer_binding_size);
    EXPECT_EQ(l.max_buffer_size, adapter->limits().max_buffer_size);
    EXPECT_LE(l.max_texture_dimension_2d, 8192u);
    EXPECT_LE(l.max_uniform_buffer_binding_size, 65536u);
}

TEST_F(GpuTest, DevicesOnTheCpuAreOfferedOnlyWhenAsked) {
    auto soft = instance->request_adapter();
    ASSERT_TRUE(soft);
    auto plain = Instance::create();
    ASSERT_TRUE(plain);
    const auto adapter = plain->request_adapter();
    // Mesa's CPU driver, which the tests run on, is never what a plain instance offers.
    if (soft->name().find("llvmpipe") != std::string::npos && adapter) {
        EXPECT_NE(adapter->name(), soft->name());
    }
}

// A plain TEST, because the fixture's SetUp would fail without an adapter. The guards must be in
// place before the instance is created, since the Vulkan loader looks for drivers then. Both
// variables are set because the loader accepts either one.
TEST(GpuWithoutDriver, NoAdapterWhenTheLoaderFindsNoDriver) {
    test::EnvGuard icd("VK_ICD_FILENAMES", "/nonexistent/icd.json");
    test::EnvGuard files("VK_DRIVER_FILES", "/nonexistent/icd.json");
    auto instance = Instance::create();
    // Without a driver, instance creation itself may fail, and that is accepted. If it succeeds,
    // the adapter request must come back empty.
    if (!instance) SUCCEED();
    else EXPECT_FALSE(instance->request_adapter());
}

}  // namespace
}  // namespace vl::gpu
