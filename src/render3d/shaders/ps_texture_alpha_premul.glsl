// Straight colour from a premultiplied sample (black where alpha is 0), faded, premultiplied again.
uniform sampler2D tex0;
in vec4 vTexCoord;
in vec4 vColor;
out vec4 SV_Target;
void main() {
  vec4 t = texture(tex0, vTexCoord.xy);
  vec3 rgb = t.a > 0.0 ? t.rgb / t.a : vec3(0.0);
  float a = t.a * vColor.a;
  SV_Target = vec4(rgb * a, a);
}
