// The image's blue channel read as height and turned into a normal map; data.xy is one texel.
uniform sampler2D tex0;
layout(std140) uniform PSConst0 { vec4 data; };
float Height(float dx, float dy) { return texture(tex0, vTexCoord.xy + vec2(dx, dy) * data.xy).b; }
void main() {
  vec3 v = normalize(vec3((Height(-1.0, 0.0) - Height(1.0, 0.0)) * 0.5, (Height(0.0, 1.0) - Height(0.0, -1.0)) * 0.5,
                          data.y));
  SV_Target = vec4(v * 0.5 + 0.5, texture(tex0, vTexCoord.xy).a);
}
