import QtQuick
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects
import Kestrel

// The translucent "material" behind controls drawn over the camera previews:
// a dark translucent fill in the chosen shape with a hairline edge and a soft
// top sheen, plus, where the scene graph can run shaders and a `backdrop` is
// given, a blur of the part of `backdrop` behind it. The software renderer
// draws no shader effects, so there the fill alone carries the look (it is
// made denser for that). `backdrop` must not contain this item.
Item {
    id: glass

    enum Style { Clear, Identity, Regular }
    enum Shape { DefaultShape, Capsule, RoundedRect, Circle, Ellipse }
    enum Material { UltraThinMaterial, ThinMaterial, RegularMaterial, ThickMaterial, UltraThickMaterial }

    property int style: GlassBackground.Regular
    property int shape: GlassBackground.Capsule
    property int material: GlassBackground.UltraThinMaterial
    property real cornerRadius: 12
    // Reacts to `highlighted` (a pressed or hovered control) when set.
    property bool interactive: false
    property bool highlighted: false
    property Item backdrop: null
    property real blurRadius: 32

    readonly property bool blurAvailable: backdrop !== null && style !== GlassBackground.Identity
        && GraphicsInfo.api !== GraphicsInfo.Software && GraphicsInfo.api !== GraphicsInfo.Unknown

    readonly property real fillAlpha: {
        const base = [0.52, 0.6, 0.68, 0.76, 0.86][material] ?? 0.6
        const blurred = blurAvailable ? base - 0.22 : base
        if (style === GlassBackground.Identity)
            return 0
        return style === GlassBackground.Clear ? blurred * 0.55 : blurred
    }
    readonly property real radius: {
        switch (shape) {
        case GlassBackground.RoundedRect:
            return Math.min(cornerRadius, Math.min(width, height) / 2)
        case GlassBackground.Ellipse:
            return 0
        default:
            return Math.min(width, height) / 2
        }
    }
    // A circle is the largest one centred in the item.
    readonly property real shapeWidth: shape === GlassBackground.Circle ? Math.min(width, height) : width
    readonly property real shapeHeight: shape === GlassBackground.Circle ? Math.min(width, height) : height

    Loader {
        id: blurLayer
        anchors.centerIn: parent
        width: glass.shapeWidth
        height: glass.shapeHeight
        active: glass.blurAvailable
        sourceComponent: Item {
            ShaderEffectSource {
                id: behind
                anchors.fill: parent
                sourceItem: glass.backdrop
                sourceRect: glass.backdrop ? glass.mapToItem(glass.backdrop, (glass.width - width) / 2,
                    (glass.height - height) / 2, width, height) : Qt.rect(0, 0, 0, 0)
                visible: false
            }
            FastBlur {
                id: blurred
                anchors.fill: parent
                source: behind
                radius: glass.blurRadius
                visible: false
            }
            OpacityMask {
                anchors.fill: parent
                source: blurred
                maskSource: shapeMask
            }
            Loader {
                id: shapeMask
                anchors.fill: parent
                visible: false
                layer.enabled: true
                sourceComponent: glass.shape === GlassBackground.Ellipse ? ellipseFill : roundedFill
            }
        }
    }

    Component {
        id: roundedFill
        Rectangle { radius: glass.radius; color: "black" }
    }
    Component {
        id: ellipseFill
        Shape {
            ShapePath {
                fillColor: "black"
                strokeColor: "transparent"
                PathAngleArc {
                    centerX: glass.shapeWidth / 2
                    centerY: glass.shapeHeight / 2
                    radiusX: glass.shapeWidth / 2
                    radiusY: glass.shapeHeight / 2
                    sweepAngle: 360
                }
            }
        }
    }

    readonly property color fillColor: Qt.rgba(0.08, 0.09, 0.1, fillAlpha + (interactive && highlighted ? 0.1 : 0))
    readonly property color edgeColor: Qt.rgba(1, 1, 1, style === GlassBackground.Identity ? 0 : 0.16)

    Rectangle {
        visible: glass.shape !== GlassBackground.Ellipse
        anchors.centerIn: parent
        width: glass.shapeWidth
        height: glass.shapeHeight
        radius: glass.radius
        color: glass.fillColor
        border.width: 1
        border.color: glass.edgeColor
        Behavior on color { ColorAnimation { duration: 120 } }

        // The sheen: light catching the upper edge.
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: Math.max(0, parent.radius - 1)
            visible: glass.style !== GlassBackground.Identity
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.10) }
                GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.0) }
            }
        }
    }

    Shape {
        visible: glass.shape === GlassBackground.Ellipse
        anchors.fill: parent
        ShapePath {
            fillColor: glass.fillColor
            strokeColor: glass.edgeColor
            strokeWidth: 1
            PathAngleArc {
                centerX: glass.width / 2
                centerY: glass.height / 2
                radiusX: Math.max(0, glass.width / 2 - 0.5)
                radiusY: Math.max(0, glass.height / 2 - 0.5)
                sweepAngle: 360
            }
        }
    }
}
