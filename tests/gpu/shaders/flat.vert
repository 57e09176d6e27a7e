#version 450
layout(location = 0) in vec4 pos;
layout(location = 1) in uvec4 info;  // x: RGBA8 colour, y: id
layout(location = 0) flat out uvec4 v_info;
void main() {
    gl_Position = pos;
    v_info = info;
}
