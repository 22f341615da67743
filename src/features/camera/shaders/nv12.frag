#version 440

// NV12 (BT.709, video range) to RGB, with optional rounded corners
// (radius in item units; clipRect is the picture's rectangle).

layout(location = 0) in vec2 texCoord;
layout(location = 1) in vec2 itemPosition;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float radius;
    vec4 clipRect;
};

layout(binding = 1) uniform sampler2D lumaPlane;
layout(binding = 2) uniform sampler2D chromaPlane;

void main()
{
    float y = (texture(lumaPlane, texCoord).r - 16.0 / 255.0) * (255.0 / 219.0);
    vec2 uv = (texture(chromaPlane, texCoord).rg - vec2(128.0 / 255.0)) * (255.0 / 224.0);
    vec3 rgb = vec3(y + 1.5748 * uv.y,
                    y - 0.1873 * uv.x - 0.4681 * uv.y,
                    y + 1.8556 * uv.x);
    float coverage = 1.0;
    if (radius > 0.0) {
        vec2 halfSize = clipRect.zw * 0.5;
        vec2 p = abs(itemPosition - (clipRect.xy + halfSize)) - halfSize + vec2(radius);
        float distance = length(max(p, vec2(0.0))) + min(max(p.x, p.y), 0.0) - radius;
        coverage = clamp(0.5 - distance, 0.0, 1.0);
    }
    fragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0) * (qt_Opacity * coverage);
}
