#version 450
layout(location = 0) flat in uvec4 v_info;
layout(location = 0) out vec4 colour;
layout(location = 1) out uint id;
void main() {
    colour = unpackUnorm4x8(v_info.x);
    id = v_info.y;
}
