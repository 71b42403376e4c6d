// Pseudo-random grain of strength data.x: a hash of the coordinates by data.yz and data.w.
uniform sampler2D tex0;
layout(std140) uniform PSConst0 { vec4 data; };
void main() {
  vec4 t = texture(tex0, vTexCoord.xy);
  float r = fract(sin(dot(vTexCoord.xy, data.yz)) * data.w) - 0.5;
  SV_Target = vec4(t.rgb + r * data.x, t.a);
}
