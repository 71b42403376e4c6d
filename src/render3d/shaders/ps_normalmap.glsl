// Displacement: the premultiplied content (texture 1) read where the normal map (texture 0) pushes
// it, coeff.xy per unit of the normal's tilt; a flat normal (0.5, 0.5) leaves it in place. The
// colour comes out straight.
uniform sampler2D tex0;  // the map
uniform sampler2D tex1;  // the content
layout(std140) uniform PSConst0 { vec4 coeff; };
void main() {
  vec4 n = texture(tex0, vTexCoord.xy);
  vec4 c = texture(tex1, vTexCoord.zw + (n.xy - 0.5) * coeff.xy);
  SV_Target = vec4(Straight(c.rgb, c.a), c.a * vColor.a);
}
