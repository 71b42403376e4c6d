// Shared by the shipped pixel shaders: the interpolated inputs, the first output, and the step
// from premultiplied back to straight colour.
in vec4 vTexCoord;  // xy: the first texture's coordinates, zw: the second's
in vec4 vColor;
out vec4 SV_Target;
// Where alpha is 0 no colour is left to recover: 0, never the infinity or NaN of a division by 0.
vec3 Straight(vec3 rgb, float a) { return a > 0.0 ? rgb / a : vec3(0.0); }
