in vec2 vPosition;

uniform vec2 uCenter;
uniform float uRadius;
uniform vec4 uLaserColor;

out vec4 fragColor;

void main() {
    // A solid core over the inner half of the radius that fades out to the rim: the glow.
    float d = distance(vPosition, uCenter);
    if (uRadius <= 0.0 || d >= uRadius) {
        fragColor = vec4(0.0);
        return;
    }
    float glow = 1.0 - smoothstep(uRadius * 0.5, uRadius, d);
    fragColor = vec4(uLaserColor.rgb, uLaserColor.a * glow);
}
