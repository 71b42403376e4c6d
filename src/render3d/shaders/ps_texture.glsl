uniform sampler2D tex0;
in vec4 vTexCoord;
in vec4 vColor;
out vec4 SV_Target;
void main() { SV_Target = texture(tex0, vTexCoord.xy); }
