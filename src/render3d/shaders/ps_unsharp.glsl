// Unsharp mask: the texel pushed away from its 3 x 3 binomial blur by data.w, on the channels
// whose difference reaches data.z. data.xy is one texel.
uniform sampler2D tex0;
layout(std140) uniform PSConst0 { vec4 data; };
vec3 Tap(float dx, float dy) { return texture(tex0, vTexCoord.xy + vec2(dx, dy) * data.xy).rgb; }
void main() {
  vec4 c = texture(tex0, vTexCoord.xy);
  vec3 sides = Tap(1.0, 0.0) + Tap(-1.0, 0.0) + Tap(0.0, 1.0) + Tap(0.0, -1.0);
  vec3 corners = Tap(1.0, 1.0) + Tap(-1.0, 1.0) + Tap(1.0, -1.0) + Tap(-1.0, -1.0);
  vec3 d = c.rgb - (4.0 * c.rgb + 2.0 * sides + corners) / 16.0;
  vec3 sharp = c.rgb + d * data.w;
  SV_Target = vec4(mix(c.rgb, sharp, greaterThanEqual(abs(d), vec3(data.z))), c.a);
}
