// Taps along a line, direction.xy apart, for the directional blurs. kSize.x is the line's length
// n, taken whole by the loop and fractionally by one tail tap. The modes: LINE_MEAN (the mean,
// its tail tap at kSize.y - 1), LINE_MAX (the maximum), LINE_MIX (mean and maximum with the tail
// at n - 1, mixed by kSize.y), LINE_MEAN_MAX (the mean to the first target, the maximum to the
// second), with SECOND_SOURCE the maximum taken from texture 1.
uniform sampler2D tex0;
#ifdef SECOND_SOURCE
uniform sampler2D tex1;
#endif
layout(std140) uniform PSConst0 { vec4 direction; vec4 kSize; };
#ifdef LINE_MEAN_MAX
layout(location = 1) out vec4 SV_Target1;
#endif
// A bound on the taps, so that a wild length cannot stall the device.
const float kMaxTaps = 256.0;

vec4 Tap(float i) { return texture(tex0, vTexCoord.xy + direction.xy * i); }
#ifdef SECOND_SOURCE
vec4 MaxTap(float i) { return texture(tex1, vTexCoord.xy + direction.xy * i); }
#else
vec4 MaxTap(float i) { return Tap(i); }
#endif

void main() {
  float n = kSize.x;
  vec4 sum = vec4(0.0), m = vec4(0.0);
#ifdef LINE_MAX
  for (float i = 0.0; i < n - 1.0 && i < kMaxTaps; i += 1.0) m = max(m, Tap(i));
  SV_Target = max(m, Tap(n - 1.0));
#else
  for (float i = 0.0; i <= n - 1.0 && i < kMaxTaps; i += 1.0) {
    sum += Tap(i);
    m = max(m, MaxTap(i));
  }
  m = max(m, MaxTap(n - 1.0));
#ifdef LINE_MIX
  vec4 mean = (sum + fract(n) * Tap(n - 1.0)) / n;
  SV_Target = mix(mean, m, kSize.y);
#else
  SV_Target = (sum + fract(n) * Tap(kSize.y - 1.0)) / n;
#endif
#ifdef LINE_MEAN_MAX
  SV_Target1 = m;
#endif
#endif
}
