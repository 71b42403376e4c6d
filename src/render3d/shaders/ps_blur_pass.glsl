// One pass of the seven-tap blur along u (or v with ALONG_V): weights data.x for taps +-3, .y for
// +-2, .z for +-1 and .w for the centre, taps data2 apart, each tap kept inside the texture.
uniform sampler2D tex0;
layout(std140) uniform PSConst0 { vec4 data; float data2; };
#ifdef ALONG_V
const vec2 kAxis = vec2(0.0, 1.0);
#else
const vec2 kAxis = vec2(1.0, 0.0);
#endif
vec4 Tap(float k) { return texture(tex0, clamp(vTexCoord.xy + kAxis * (k * data2), 0.0, 1.0)); }
void main() {
  SV_Target = data.x * (Tap(-3.0) + Tap(3.0)) + data.y * (Tap(-2.0) + Tap(2.0)) + data.z * (Tap(-1.0) + Tap(1.0)) +
              data.w * Tap(0.0);
}
