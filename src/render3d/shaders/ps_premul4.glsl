// A premultiplied texel modulated by the vertex colour and premultiplied again.
uniform sampler2D tex0;
void main() {
  vec4 t = texture(tex0, vTexCoord.xy);
  t = vec4(Straight(t.rgb, t.a), t.a) * vColor;
  SV_Target = vec4(t.rgb * t.a, t.a);
}
