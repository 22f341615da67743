import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Kestrel

// Every shared component on one page, for looking at them side by side in
// the light and dark schemes (rendered by the components test; the app does
// not show it).
Rectangle {
    id: gallery

    property bool dark: false

    implicitWidth: 1120
    implicitHeight: 860
    color: Theme.onboardingBackgroundColor

    Binding {
        target: Theme
        property: "scheme"
        value: gallery.dark ? Theme.Dark : Theme.Light
    }

    readonly property real gap: 20
    readonly property color cardColor: Theme.primaryBackgroundColor
    readonly property color cardEdge: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g,
                                              Theme.secondaryLabelColor.b, 0.18)

    component Card: Rectangle {
        id: card
        property string title
        property string caption
        default property alias body: bodyItem.data
        radius: 16
        color: gallery.cardColor
        border.width: 1
        border.color: gallery.cardEdge
        Layout.fillWidth: true
        Layout.fillHeight: true

        Column {
            id: heading
            x: 20
            y: 16
            width: parent.width - 40
            spacing: 2
            Text {
                text: card.title
                color: Theme.primaryLabelColor
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Text {
                width: parent.width
                text: card.caption
                color: Theme.secondaryLabelColor
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }
        Item {
            id: bodyItem
            x: 20
            y: heading.y + heading.height + 14
            width: parent.width - 40
            height: parent.height - y - 20
        }
    }

    // A dark, busy stand-in for a camera preview behind the controls that
    // sit on material.
    component Stage: Item {
        id: stage
        // What glass over the stage blurs (a sibling of the glass, never its parent).
        readonly property alias scenery: sceneryItem

        Rectangle {
            id: sceneryItem
            anchors.fill: parent
            clip: true
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: "#1d3a4a" }
                GradientStop { position: 0.5; color: "#3b2f4f" }
                GradientStop { position: 1.0; color: "#5a3a2a" }
            }
            Rectangle {
                x: parent.width * 0.62; y: -parent.height * 0.35
                width: parent.height * 1.1; height: width; radius: width / 2
                color: "#f0a35e"; opacity: 0.35
            }
            Rectangle {
                x: -parent.height * 0.3; y: parent.height * 0.45
                width: parent.height * 0.9; height: width; radius: width / 2
                color: "#4fb3c8"; opacity: 0.28
            }
        }
        // Rounds the corners with a frame in the card's colour (no masks
        // needed, so the software renderer draws it too).
        Shape {
            anchors.fill: parent
            z: 10
            ShapePath {
                fillColor: gallery.cardColor
                strokeColor: "transparent"
                fillRule: ShapePath.OddEvenFill
                PathSvg {
                    path: "M 0 0 H %1 V %2 H 0 Z ".arg(stage.width).arg(stage.height)
                          + ShapePaths.continuousRect(Qt.rect(0, 0, stage.width, stage.height), 10)
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: gallery.gap

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Column {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    text: "Kestrel components"
                    color: Theme.primaryLabelColor
                    font.pixelSize: 26
                    font.weight: Font.Bold
                }
                Text {
                    text: "Shared controls, materials, symbols and colours · " + (gallery.dark ? "dark" : "light")
                          + " scheme · version " + AppServices.appVersion
                    color: Theme.secondaryLabelColor
                    font.pixelSize: 14
                }
            }
            Repeater {
                model: ["onboardingBackgroundColor", "primaryBackgroundColor", "primaryButtonLabelColor",
                        "primaryLabelColor", "secondaryLabelColor", "themeLabelColor"]
                delegate: Column {
                    required property string modelData
                    Layout.alignment: Qt.AlignTop
                    spacing: 4
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 34; height: 34; radius: 17
                        color: Theme.color(modelData, gallery.dark)
                        border.width: 1
                        border.color: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g,
                                              Theme.secondaryLabelColor.b, 0.4)
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 78
                        horizontalAlignment: Text.AlignHCenter
                        text: modelData.replace("Color", "").replace(/([A-Z])/g, " $1").toLowerCase()
                        color: Theme.secondaryLabelColor
                        font.pixelSize: 10
                        wrapMode: Text.WordWrap
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: false
            Layout.preferredHeight: 270
            Layout.maximumHeight: 270
            spacing: gallery.gap

            Card {
                title: "Primary button"
                caption: "At rest, loading and disabled"
                Layout.preferredWidth: 3
                Column {
                    anchors.fill: parent
                    spacing: 12
                    PrimaryButton { width: parent.width; height: 50; title: "Continue" }
                    PrimaryButton { width: parent.width; height: 50; title: "Continue"; isLoading: true }
                    PrimaryButton { width: parent.width; height: 50; title: "Get Started"; isDisabled: true }
                }
            }

            Card {
                title: "Over the camera"
                caption: "Toast, preview labels, tinted slider and countdown on material"
                Layout.preferredWidth: 5
                Stage {
                    id: cameraStage
                    anchors.fill: parent
                    ToastCapsule {
                        backdrop: cameraStage.scenery
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 14
                        text: "Saved to Photos"
                    }
                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 62
                        spacing: 12
                        PreviewLabel { symbol: "square.and.arrow.down"; text: "Save"; backdrop: cameraStage.scenery }
                        PreviewLabel { symbol: "square.and.arrow.up"; text: "Share"; backdrop: cameraStage.scenery }
                        PreviewLabel { symbol: "photo.on.rectangle"; text: "Photos"; backdrop: cameraStage.scenery }
                    }
                    Row {
                        x: 18
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 14
                        spacing: 10
                        GlassBackground {
                            width: 260; height: 44
                            shape: GlassBackground.Capsule
                            backdrop: cameraStage.scenery
                            Row {
                                anchors.centerIn: parent
                                spacing: 6
                                Icon { anchors.verticalCenter: parent.verticalCenter; name: "minus.magnifyingglass"; size: 16; color: Qt.rgba(1, 1, 1, 0.9) }
                                TintedSlider {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 170
                                    from: 0; to: 1; step: 0.001; value: 0.42
                                    minimumTrackTint: Theme.color("themeLabelColor", true)
                                    thumbTint: "white"
                                }
                                Icon { anchors.verticalCenter: parent.verticalCenter; name: "plus.magnifyingglass"; size: 16; color: Qt.rgba(1, 1, 1, 0.9) }
                            }
                        }
                    }
                    CircularCountdown {
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.margins: 14
                        size: 44
                        lineWidth: 5
                        duration: 600
                        progressColor: Theme.color("themeLabelColor", true)
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: gallery.gap

            Card {
                title: "Glass shapes"
                caption: "The material in each shape, regular and clear"
                Layout.preferredWidth: 4
                Stage {
                    id: glassStage
                    anchors.fill: parent
                    Grid {
                        anchors.centerIn: parent
                        columns: 2
                        spacing: 18
                        horizontalItemAlignment: Grid.AlignHCenter
                        verticalItemAlignment: Grid.AlignVCenter
                        Repeater {
                            model: [
                                { shape: GlassBackground.Capsule, w: 120, h: 44, label: "Capsule", style: GlassBackground.Regular },
                                { shape: GlassBackground.RoundedRect, w: 120, h: 80, label: "Rounded rect", style: GlassBackground.Regular },
                                { shape: GlassBackground.Circle, w: 88, h: 88, label: "Circle", style: GlassBackground.Regular },
                                { shape: GlassBackground.Ellipse, w: 120, h: 76, label: "Clear ellipse", style: GlassBackground.Clear }
                            ]
                            delegate: GlassBackground {
                                required property var modelData
                                width: modelData.w
                                height: modelData.h
                                shape: modelData.shape
                                style: modelData.style
                                cornerRadius: 16
                                backdrop: glassStage.scenery
                                Text {
                                    anchors.centerIn: parent
                                    text: parent.modelData.label
                                    color: "white"
                                    font.pixelSize: 13
                                    font.weight: Font.DemiBold
                                }
                            }
                        }
                    }
                }
            }

            Card {
                title: "Symbols"
                caption: "All " + SymbolIcons.names().length + " symbol names the screens use, from one icon font"
                Layout.preferredWidth: 4
                Grid {
                    id: symbols
                    anchors.fill: parent
                    columns: 8
                    readonly property real cell: width / columns
                    Repeater {
                        model: SymbolIcons.names()
                        delegate: Item {
                            required property string modelData
                            width: symbols.cell
                            height: 52
                            Icon {
                                anchors.centerIn: parent
                                name: parent.modelData
                                size: 22
                                color: Theme.primaryLabelColor
                            }
                        }
                    }
                }
            }

            Card {
                title: "Loading and lists"
                caption: "Shimmer, divider rows and path shapes"
                Layout.preferredWidth: 3
                Stage {
                    anchors.fill: parent
                    Column {
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 10
                        Repeater {
                            model: 3
                            delegate: Column {
                                required property int index
                                width: parent.width
                                spacing: 10
                                Shimmer {
                                    width: parent.width
                                    height: 34
                                    Row {
                                        spacing: 10
                                        Rectangle { width: 34; height: 34; radius: 8; color: Qt.rgba(1, 1, 1, 0.55) }
                                        Column {
                                            spacing: 6
                                            anchors.verticalCenter: parent.verticalCenter
                                            Rectangle { width: 120; height: 10; radius: 5; color: Qt.rgba(1, 1, 1, 0.55) }
                                            Rectangle { width: 80; height: 8; radius: 4; color: Qt.rgba(1, 1, 1, 0.4) }
                                        }
                                    }
                                }
                                DividerRow { width: parent.width; visible: index < 2 }
                            }
                        }
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.margins: 16
                        spacing: 10
                        PathShape {
                            width: 54; height: 54
                            fillColor: Qt.rgba(1, 1, 1, 0.85)
                            pathBuilder: rect => ShapePaths.continuousRect(rect, 12)
                        }
                        PathShape {
                            width: 30; height: 54
                            fillColor: Theme.color("themeLabelColor", true)
                            pathBuilder: rect => ShapePaths.continuousRect(rect, 12)
                        }
                        PathShape {
                            width: 54; height: 54
                            fillColor: "transparent"
                            strokeColor: "white"
                            strokeWidth: 2
                            pathBuilder: rect => ShapePaths.circle(rect)
                        }
                    }
                }
            }
        }
    }
}
