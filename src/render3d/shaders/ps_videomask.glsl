// A video frame's luma as a mask, inverted when data is 1.
uniform sampler2D tex0;
layout(std140) uniform PSConst0 { float data; };
void main() {
  float y = (texture(tex0, vTexCoord.xy).a - 0.0625) * 1.16438;
  float v = (1.0 - 2.0 * data) * y + data;
  SV_Target = vec4(v, v, v, v * vColor.a);
}
