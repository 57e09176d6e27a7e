#version 450
// Polygon corners in pixels of the drawn picture (top row 0); colour and texture coordinates interpolate
// perspective-correctly because the clip position carries the corner's w.

layout(std140, binding = 0) uniform U {
    vec2 size;
    float wscale;
    float eps;
    float alpha_test;
    uint flags;
    uint p0, p1;
    vec4 toon[32];
} u;

layout(location = 0) in vec4 pos;
layout(location = 1) in vec3 color;
layout(location = 2) in vec2 uv;
layout(location = 3) in uvec4 poly;
layout(location = 4) in uint one_colour;

layout(location = 0) out vec3 v_color;
layout(location = 1) out vec2 v_uv;
layout(location = 2) flat out uvec4 v_poly;
layout(location = 3) flat out uint v_part;
// The colour of a triangle whose corners share it, which interpolation would move by a rounding step.
layout(location = 4) flat out vec3 v_one_color;
layout(location = 5) flat out uint v_one_colour;

void main() {
    float x = pos.x / u.size.x * 2.0 - 1.0;
    float y = 1.0 - pos.y / u.size.y * 2.0;
    float w = pos.w;
    gl_Position = vec4(x * w, y * w, pos.z * u.wscale * w, w);
    v_color = color;
    v_one_color = color;
    v_one_colour = one_colour;
    v_uv = uv;
    v_poly = poly;
    v_part = uint(gl_InstanceIndex);
}
