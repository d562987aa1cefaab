in vec2 vPosition;
in vec2 vTexcoord;

uniform vec2 uCenter;
uniform float uRadius;
uniform sampler2D diffuseTexture;
uniform vec4 uInnerMagnifierColor;
uniform float uInnerMagnifierWidth;
uniform vec4 uOutterMagnifierColor;
uniform vec4 uBackgroundColor;

out vec4 fragColor;

void main() {
    // Lens: the screen image, then a coloured ring inside the rim and a thin dark ring outside it.
    float d = distance(vPosition, uCenter);
    if (uRadius <= 0.0) {
        fragColor = uBackgroundColor;
    } else if (d < uRadius - uInnerMagnifierWidth) {
        // The lens only ever enlarges, so the full-size level is the one to read.
        fragColor = vec4(textureLod(diffuseTexture, vTexcoord, 0.0).rgb, 1.0);
    } else if (d < uRadius) {
        fragColor = uInnerMagnifierColor;
    } else if (d < uRadius + uInnerMagnifierWidth * 0.5) {
        fragColor = uOutterMagnifierColor;
    } else {
        fragColor = uBackgroundColor;
    }
}
