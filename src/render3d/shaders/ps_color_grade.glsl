// Colour grading of an image by two look-up tables mixed by data.x: 32-entry colour cubes, or
// with CURVES per-channel curves of 256 entries. With PREMULTIPLIED the image is premultiplied:
// graded on its straight colour and premultiplied again.
uniform sampler2D tex0;
#ifdef CURVES
uniform sampler2D tex1;
uniform sampler2D tex2;
#else
uniform sampler3D tex1;
uniform sampler3D tex2;
#endif
layout(std140) uniform PSConst0 { vec4 data; };

vec3 Grade(vec3 rgb) {
#ifdef CURVES
  vec3 p = rgb * 0.996094 + 0.00195312;  // texel centres of 256 entries
  vec3 a = vec3(texture(tex1, vec2(p.r, 0.0)).r, texture(tex1, vec2(p.g, 0.0)).g, texture(tex1, vec2(p.b, 0.0)).b);
  vec3 b = vec3(texture(tex2, vec2(p.r, 0.0)).r, texture(tex2, vec2(p.g, 0.0)).g, texture(tex2, vec2(p.b, 0.0)).b);
  return mix(a, b, data.x);
#else
  vec3 p = rgb * 0.96875 + 0.015625;  // texel centres of a 32-entry cube
  return mix(texture(tex1, p).rgb, texture(tex2, p).rgb, data.x);
#endif
}

void main() {
  vec4 t = texture(tex0, vTexCoord.xy);
#ifdef PREMULTIPLIED
  t = vec4(Straight(t.rgb, t.a), t.a) * vColor;
  SV_Target = vec4(Grade(t.rgb) * t.a, t.a);
#else
  t *= vColor;
  SV_Target = vec4(Grade(t.rgb), t.a);
#endif
}
