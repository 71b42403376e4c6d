// Position times the transposed world x view x projection held row by row; texture coordinates
// and colour pass on.
layout(std140) uniform VSConst0 { vec4 ProjMatrix[4]; };
in vec4 POSITION;
in vec4 TEXCOORD;
in vec4 COLOR;
out vec4 vTexCoord;
out vec4 vColor;
void main() {
  vec4 p = vec4(POSITION.xyz, 1.0);
  gl_Position = vec4(dot(p, ProjMatrix[0]), dot(p, ProjMatrix[1]), dot(p, ProjMatrix[2]), dot(p, ProjMatrix[3]));
  vTexCoord = TEXCOORD;
  vColor = COLOR;
}
