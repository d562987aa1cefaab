in vec3 inPosition;

uniform mat4 modelViewProjectionMatrix;

out vec2 vPosition;

void main() {
    vPosition = inPosition.xy;
    gl_Position = modelViewProjectionMatrix * vec4(inPosition, 1.0);
}
