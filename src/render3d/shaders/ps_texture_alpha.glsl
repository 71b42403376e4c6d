uniform sampler2D tex0;
in vec4 vTexCoord;
in vec4 vColor;
out vec4 SV_Target;
void main() {
  vec4 t = texture(tex0, vTexCoord.xy);
  SV_Target = vec4(t.rgb, t.a * vColor.a);
}
