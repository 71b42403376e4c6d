in vec4 vTexCoord;
in vec4 vColor;
out vec4 SV_Target;
void main() { SV_Target = vColor; }
