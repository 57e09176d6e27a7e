#version 450
// Each texel of an r32uint storage texture gets x + 1000 * y.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, r32ui) uniform writeonly uimage2D img;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= imageSize(img).x || p.y >= imageSize(img).y) return;
    imageStore(img, p, uvec4(uint(p.x + 1000 * p.y)));
}
