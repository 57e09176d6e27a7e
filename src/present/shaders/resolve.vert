#version 450
// One triangle that covers the whole layer.
void main() {
    vec2 c[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    gl_Position = vec4(c[gl_VertexIndex], 0.0, 1.0);
}
