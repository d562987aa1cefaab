in vec3 inPosition;
in vec2 inTexcoord;

uniform mat4 modelViewProjectionMatrix;

out vec2 vPosition;
out vec2 vTexcoord;

void main() {
    vPosition = inPosition.xy;
    vTexcoord = inTexcoord;
    gl_Position = modelViewProjectionMatrix * vec4(inPosition, 1.0);
}
