import QtQuick
import QtQuick.Shapes
import Kestrel

// The onboarding's illustrations, drawn as vector shapes in the app's amber
// and night colours: "dualCamera", "microphone", "layouts", "live",
// "success" and "deviceAccess" (the permission screen, with `symbol`).
Item {
    id: art

    property string name
    property string symbol: "video.fill"

    readonly property color amber: "#ff7d08"
    readonly property color gold: "#ffde66"
    readonly property color night: "#1b2230"
    readonly property color dusk: "#2c3a55"

    implicitWidth: 300
    implicitHeight: 240
    Accessible.ignored: true

    Loader {
        anchors.centerIn: parent
        width: 300
        height: 240
        scale: Math.min(art.width / 300, art.height / 240)
        sourceComponent: {
            switch (art.name) {
            case "microphone": return microphone
            case "layouts": return layouts
            case "live": return live
            case "success": return success
            case "deviceAccess": return deviceAccess
            default: return dualCamera
            }
        }
    }

    // A glowing disc behind every illustration.
    component Glow: Rectangle {
        width: 220
        height: 220
        radius: 110
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(1, 0.49, 0.03, 0.22) }
            GradientStop { position: 1; color: Qt.rgba(1, 0.87, 0.4, 0.04) }
        }
    }

    // A little landscape: sky, sun and two hills, clipped to a rounded frame.
    component Scene: Rectangle {
        id: scene
        property real sunX: 0.7
        clip: true
        radius: 14
        gradient: Gradient {
            GradientStop { position: 0; color: art.dusk }
            GradientStop { position: 1; color: "#d9784a" }
        }
        Rectangle {
            x: scene.width * scene.sunX - width / 2
            y: scene.height * 0.32
            width: scene.width * 0.22
            height: width
            radius: width / 2
            gradient: Gradient {
                GradientStop { position: 0; color: art.gold }
                GradientStop { position: 1; color: art.amber }
            }
        }
        Shape {
            anchors.fill: parent
            ShapePath {
                fillColor: "#3b2f4a"
                strokeColor: "transparent"
                startX: 0; startY: scene.height * 0.72
                PathQuad { x: scene.width * 0.55; y: scene.height * 0.62; controlX: scene.width * 0.25; controlY: scene.height * 0.45 }
                PathQuad { x: scene.width; y: scene.height * 0.7; controlX: scene.width * 0.8; controlY: scene.height * 0.78 }
                PathLine { x: scene.width; y: scene.height }
                PathLine { x: 0; y: scene.height }
            }
            ShapePath {
                fillColor: "#241c33"
                strokeColor: "transparent"
                startX: 0; startY: scene.height * 0.86
                PathQuad { x: scene.width; y: scene.height * 0.8; controlX: scene.width * 0.6; controlY: scene.height * 0.66 }
                PathLine { x: scene.width; y: scene.height }
                PathLine { x: 0; y: scene.height }
            }
        }
    }

    // A head-and-shoulders portrait in a rounded tile.
    component Portrait: Rectangle {
        id: portrait
        radius: 12
        clip: true
        gradient: Gradient {
            GradientStop { position: 0; color: "#3d4b66" }
            GradientStop { position: 1; color: "#222a3b" }
        }
        border.width: 2
        border.color: art.gold
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: portrait.height * 0.2
            width: portrait.width * 0.36
            height: width
            radius: width / 2
            color: "#f1c9a5"
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: portrait.height * 0.62
            width: portrait.width * 0.74
            height: portrait.height * 0.6
            radius: width / 2
            color: art.amber
        }
    }

    Component {
        id: dualCamera
        Item {
            Glow { anchors.centerIn: parent }
            // The device: a dark rounded frame holding the back camera's scene
            // and the front camera's picture in picture.
            Rectangle {
                anchors.centerIn: parent
                width: 236
                height: 168
                radius: 22
                color: "#0b0d11"
                border.width: 2
                border.color: Qt.rgba(1, 1, 1, 0.14)
                Scene {
                    anchors.fill: parent
                    anchors.margins: 8
                }
                Portrait {
                    x: parent.width - width - 18
                    y: 18
                    width: 64
                    height: 84
                }
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 14
                    width: 30
                    height: 30
                    radius: 15
                    color: "transparent"
                    border.width: 3
                    border.color: "white"
                    Rectangle { anchors.centerIn: parent; width: 20; height: 20; radius: 10; color: "white" }
                }
            }
        }
    }

    Component {
        id: microphone
        Item {
            Glow { anchors.centerIn: parent }
            // Sound waves on both sides.
            Repeater {
                model: 3
                Shape {
                    required property int index
                    anchors.fill: parent
                    opacity: 0.9 - index * 0.25
                    ShapePath {
                        strokeColor: art.gold
                        strokeWidth: 5
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        PathAngleArc { centerX: 150; centerY: 104; radiusX: 66 + index * 24; radiusY: radiusX; startAngle: -35; sweepAngle: 70 }
                    }
                    ShapePath {
                        strokeColor: art.gold
                        strokeWidth: 5
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        PathAngleArc { centerX: 150; centerY: 104; radiusX: 66 + index * 24; radiusY: radiusX; startAngle: 145; sweepAngle: 70 }
                    }
                }
            }
            // The microphone: capsule head with a grille, cradle and stand.
            Rectangle {
                x: 150 - width / 2
                y: 38
                width: 64
                height: 112
                radius: 32
                gradient: Gradient {
                    GradientStop { position: 0; color: art.gold }
                    GradientStop { position: 1; color: art.amber }
                }
                Repeater {
                    model: 4
                    Rectangle {
                        required property int index
                        x: 14
                        y: 24 + index * 16
                        width: 36
                        height: 4
                        radius: 2
                        color: Qt.rgba(0.45, 0.2, 0, 0.35)
                    }
                }
            }
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: Theme.dark ? "#e7e9ee" : "#5e646d"
                    strokeWidth: 6
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    startX: 104; startY: 110
                    PathQuad { x: 196; y: 110; controlX: 150; controlY: 206 }
                }
                ShapePath {
                    strokeColor: Theme.dark ? "#e7e9ee" : "#5e646d"
                    strokeWidth: 6
                    capStyle: ShapePath.RoundCap
                    startX: 150; startY: 158
                    PathLine { x: 150; y: 196 }
                    PathMove { x: 122; y: 198 }
                    PathLine { x: 178; y: 198 }
                }
            }
        }
    }

    Component {
        id: layouts
        Item {
            Glow { anchors.centerIn: parent }
            // Picture in picture, tilted left.
            Rectangle {
                x: 22
                y: 40
                width: 128
                height: 170
                radius: 18
                rotation: -7
                color: "#0b0d11"
                border.width: 2
                border.color: Qt.rgba(1, 1, 1, 0.14)
                Scene { anchors.fill: parent; anchors.margins: 6; sunX: 0.35 }
                Portrait { x: parent.width - width - 14; y: parent.height - height - 14; width: 44; height: 58 }
            }
            // Split screen, tilted right.
            Rectangle {
                x: 150
                y: 30
                width: 128
                height: 170
                radius: 18
                rotation: 7
                color: "#0b0d11"
                border.width: 2
                border.color: Qt.rgba(1, 1, 1, 0.14)
                Scene { x: 6; y: 6; width: parent.width - 12; height: (parent.height - 16) / 2; sunX: 0.5 }
                Portrait {
                    x: 6
                    y: parent.height / 2 + 2
                    width: parent.width - 12
                    height: (parent.height - 16) / 2
                    border.width: 0
                }
            }
        }
    }

    Component {
        id: live
        Item {
            Glow { anchors.centerIn: parent }
            // A screen streaming, with a LIVE badge and broadcast waves.
            Rectangle {
                id: screenFrame
                x: 40
                y: 58
                width: 180
                height: 124
                radius: 16
                color: "#0b0d11"
                border.width: 2
                border.color: Qt.rgba(1, 1, 1, 0.14)
                Scene { anchors.fill: parent; anchors.margins: 7; sunX: 0.3 }
                Portrait { x: parent.width - width - 14; y: 14; width: 44; height: 56 }
                Rectangle {
                    x: 16
                    y: 16
                    width: 56
                    height: 22
                    radius: 11
                    color: "#ff3b30"
                    Row {
                        anchors.centerIn: parent
                        spacing: 5
                        Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 7; height: 7; radius: 3.5; color: "white" }
                        Text { text: "LIVE"; color: "white"; font.pixelSize: 11; font.bold: true }
                    }
                }
            }
            Rectangle { x: 110; y: 182; width: 40; height: 14; color: "#2a2f3a" }
            Rectangle { x: 86; y: 194; width: 88; height: 8; radius: 4; color: "#2a2f3a" }
            Repeater {
                model: 3
                Shape {
                    required property int index
                    anchors.fill: parent
                    opacity: 1 - index * 0.28
                    ShapePath {
                        strokeColor: art.gold
                        strokeWidth: 5
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        PathAngleArc { centerX: 236; centerY: 62; radiusX: 14 + index * 16; radiusY: radiusX; startAngle: -80; sweepAngle: 70 }
                    }
                }
            }
            Rectangle { x: 230; y: 56; width: 12; height: 12; radius: 6; color: art.amber }
        }
    }

    Component {
        id: success
        Item {
            Glow { anchors.centerIn: parent }
            Repeater {
                model: [[52, 48, "#ffde66", 10], [238, 60, "#30d158", 8], [70, 176, "#64d2ff", 9], [228, 178, "#ff7d08", 12],
                        [150, 20, "#bf5af2", 7], [30, 112, "#ff375f", 7], [270, 118, "#ffde66", 6]]
                Rectangle {
                    required property var modelData
                    x: modelData[0]
                    y: modelData[1]
                    width: modelData[3]
                    height: modelData[3]
                    radius: modelData[3] / 2
                    color: modelData[2]
                }
            }
            Rectangle {
                anchors.centerIn: parent
                width: 136
                height: 136
                radius: 68
                gradient: Gradient {
                    orientation: Gradient.Vertical
                    GradientStop { position: 0; color: art.gold }
                    GradientStop { position: 1; color: art.amber }
                }
                Shape {
                    anchors.fill: parent
                    ShapePath {
                        strokeColor: "white"
                        strokeWidth: 12
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        joinStyle: ShapePath.RoundJoin
                        startX: 40; startY: 70
                        PathLine { x: 60; y: 92 }
                        PathLine { x: 98; y: 48 }
                    }
                }
            }
        }
    }

    Component {
        id: deviceAccess
        Item {
            Glow { anchors.centerIn: parent }
            Rectangle {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -6
                width: 150
                height: 150
                radius: 40
                color: "#171b24"
                border.width: 2
                border.color: Qt.rgba(1, 0.87, 0.4, 0.5)
                Icon {
                    anchors.centerIn: parent
                    name: art.symbol
                    size: 64
                    color: art.gold
                }
            }
            // The lock badge: access is closed for now.
            Rectangle {
                x: 180
                y: 140
                width: 56
                height: 56
                radius: 28
                color: art.amber
                border.width: 4
                border.color: "#0e1013"
                Icon { anchors.centerIn: parent; name: "lock.shield.fill"; size: 24; color: "white" }
            }
        }
    }
}
