// The (1, 4, 6, 4, 1) / 16 filter, one texel invtexsz.x apart along u (ALONG_V: invtexsz.y along
// v); with BLEND_SECOND the filter runs over texture 1 around the second coordinates and the
// result mixes the first texture towards it by invtexsz.z.
uniform sampler2D tex0;
#ifdef BLEND_SECOND
uniform sampler2D tex1;
#endif
layout(std140) uniform PSConst0 { vec4 invtexsz; };
vec4 Binomial(sampler2D s, vec2 uv, vec2 step) {
  return (texture(s, uv - 2.0 * step) + 4.0 * texture(s, uv - step) + 6.0 * texture(s, uv) +
          4.0 * texture(s, uv + step) + texture(s, uv + 2.0 * step)) / 16.0;
}
void main() {
#if defined(BLEND_SECOND)
  SV_Target = mix(texture(tex0, vTexCoord.xy), Binomial(tex1, vTexCoord.zw, vec2(invtexsz.x, 0.0)), invtexsz.z);
#elif defined(ALONG_V)
  SV_Target = Binomial(tex0, vTexCoord.xy, vec2(0.0, invtexsz.y));
#else
  SV_Target = Binomial(tex0, vTexCoord.xy, vec2(invtexsz.x, 0.0));
#endif
}
