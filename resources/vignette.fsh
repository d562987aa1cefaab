in vec2 vPosition;

uniform vec2 uCenter;
uniform float uRadius;
uniform vec4 uVignetteColor;
uniform vec4 uBackgroundColor;

out vec4 fragColor;

void main() {
    // The clear circle gets a soft rim one unit wide, so its edge does not shimmer as it moves.
    float d = distance(vPosition, uCenter);
    float outside = uRadius > 0.0 ? smoothstep(uRadius - 1.0, uRadius, d) : 1.0;
    fragColor = mix(uVignetteColor, uBackgroundColor, outside);
}
