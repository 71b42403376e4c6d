// Positions in pixels around the viewport's centre, y up.
layout(std140) uniform VSConst0 { vec4 viewportSize; };
in vec4 POSITION;
in vec4 TEXCOORD;
in vec4 COLOR;
out vec4 vTexCoord;
out vec4 vColor;
void main() {
  gl_Position = vec4(POSITION.x / (viewportSize.x / 2.0), POSITION.y / (viewportSize.y / 2.0),
                     POSITION.z / viewportSize.y, 1.0);
  vTexCoord = TEXCOORD;
  vColor = COLOR;
}
