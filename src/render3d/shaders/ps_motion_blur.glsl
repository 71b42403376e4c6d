// The accumulation of motion blur: (previous + current x data.x) x data.y.
uniform sampler2D tex0;
uniform sampler2D tex1;
layout(std140) uniform PSConst0 { vec4 data; };
void main() {
  SV_Target = (texture(tex0, vTexCoord.xy) + texture(tex1, vTexCoord.xy) * data.x) * data.y;
}
