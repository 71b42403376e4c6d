// A YUV frame (Y, U and V planes at stages 0 to 2, sampled at the same coordinates) to RGB by the
// limited-range coefficients in data (red from Cr, green from Cr, green from Cb, blue from Cb),
// then graded by two colour cubes (stages 3 and 4) mixed by data1.x; ONE_CUBE reads stage 3 alone
// (the mix is one table, or the two are the same) and NO_CUBE none (the grade is the identity):
// each cube read is a 3D lookup per pixel, the larger part of the cost. DEINTERLACE takes luma from
// one field: data2 = (aligned luma height H, 1 / H, field offsets f, g). CHROMA_KEY makes the
// key colour transparent: (kU, kV, tolerance, 1 / tolerance) in the constant after the others.
uniform sampler2D tex0;
uniform sampler2D tex1;
uniform sampler2D tex2;
uniform sampler3D tex3;
uniform sampler3D tex4;
layout(std140) uniform PSConst0 {
  vec4 data;
  vec4 data1;
#if defined(DEINTERLACE) || defined(CHROMA_KEY)
  vec4 data2;
#endif
#if defined(DEINTERLACE) && defined(CHROMA_KEY)
  vec4 data3;
#endif
};
#if defined(DEINTERLACE) && defined(CHROMA_KEY)
#define KEY data3
#else
#define KEY data2
#endif

float Luma() {
#ifdef DEINTERLACE
  // Rows of the kept field are read as they are, the rows between them halfway between two.
  float y = data2.x * vTexCoord.y + data2.w;
  float b = floor(y / 2.0) * 2.0 + 0.5;
  float t = (y - b) / 2.0;
  float r = b + data2.z;
  return mix(texture(tex0, vec2(vTexCoord.x, r * data2.y)).r, texture(tex0, vec2(vTexCoord.x, (r + 2.0) * data2.y)).r, t);
#else
  return texture(tex0, vTexCoord.xy).r;
#endif
}

void main() {
  float y = (Luma() - 0.0625) * 1.16438;
  float u = texture(tex1, vTexCoord.xy).r, v = texture(tex2, vTexCoord.xy).r;
  float cb = u - 0.50196, cr = v - 0.50196;
  vec3 rgb = clamp(vec3(y + data.x * cr, y - data.y * cr - data.z * cb, y + data.w * cb), 0.0, 1.0);
#if defined(ONE_CUBE)
  rgb = texture(tex3, rgb * 0.96875 + 0.015625).rgb;
#elif !defined(NO_CUBE)
  vec3 p = rgb * 0.96875 + 0.015625;
  rgb = mix(texture(tex3, p).rgb, texture(tex4, p).rgb, data1.x);
#endif
  float alpha = vColor.a;
#ifdef CHROMA_KEY
  float d = abs((u - KEY.x) + (v - KEY.y)) / 2.0;
  if (d < KEY.z) alpha *= d * d * KEY.w * KEY.w;
#endif
  SV_Target = vec4(rgb, alpha);
}
