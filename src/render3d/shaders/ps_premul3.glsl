// A mask rendering (texture 0) over premultiplied content (texture 1): a grey or white mask keeps
// the content's colour with the mask's brightness as coverage, a coloured one also tints it.
uniform sampler2D tex0;
uniform sampler2D tex1;
void main() {
  vec4 s = texture(tex0, vTexCoord.xy);
  vec4 c = texture(tex1, vTexCoord.zw);
  float grey = (1.0 - abs(s.r - s.g)) * (1.0 - abs(s.g - s.b)) * (1.0 - abs(s.b - s.r));
  vec3 m = s.rgb + (1.0 - s.rgb) * grey;
  float coverage = max(s.r, max(s.g, s.b));
  SV_Target = vec4(m * Straight(c.rgb, c.a), coverage * c.a * vColor.a);
}
