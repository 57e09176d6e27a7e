#version 450
// Reads a uint texture and the depth of a depth/stencil texture at the fragment's texel.
layout(binding = 0) uniform usampler2D ids;
layout(binding = 1) uniform sampler2D depth;
layout(location = 0) out uint word;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    word = texelFetch(ids, p, 0).r * 1000u + uint(round(texelFetch(depth, p, 0).r * 100.0));
}
