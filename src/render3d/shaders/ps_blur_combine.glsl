// The first texture blended towards the second by data.
uniform sampler2D tex0;
uniform sampler2D tex1;
layout(std140) uniform PSConst0 { float data; };
void main() { SV_Target = mix(texture(tex0, vTexCoord.xy), texture(tex1, vTexCoord.zw), data); }
