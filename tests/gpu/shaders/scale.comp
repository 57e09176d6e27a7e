#version 450
// out[i] = in[i] * factor + bias, then the second dispatch adds 1 to every word.
layout(local_size_x = 64) in;
layout(std140, binding = 0) uniform P { uint factor; uint bias; uint count; uint pass_index; } p;
layout(std430, binding = 1) readonly buffer In { uint v[]; } src;
layout(std430, binding = 2) buffer Out { uint v[]; } dst;
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= p.count) return;
    if (p.pass_index == 0u) dst.v[i] = src.v[i] * p.factor + p.bias;
    else dst.v[i] += 1u;
}
