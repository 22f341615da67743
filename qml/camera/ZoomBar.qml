import QtQuick
import QtQuick.Controls
import Kestrel

// The zoom row: the target button (which camera the zoom addresses), the
// factor, and a capsule with the step buttons around the logarithmic slider
// (the store's zoom slider position, 0…1).
Row {
    id: bar

    property CameraStore store
    property CameraControlsModel model

    readonly property real factor: store ? store.targetZoom : 1

    spacing: 8
    leftPadding: 16
    rightPadding: 16

    Localized { id: tr }

    component StepButton: AbstractButton {
        id: stepButton
        property string symbol
        width: 32
        height: 32
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(1, 1, 1, stepButton.down ? 0.2 : (stepButton.hovered ? 0.1 : 0))
            FocusRing { control: stepButton }
        }
        contentItem: Item {
            Icon { anchors.centerIn: parent; name: stepButton.symbol; size: 16; opacity: 0.9 }
        }
    }

    AbstractButton {
        id: targetButton
        objectName: "zoomTargetButton"
        // With one camera zoom always applies to it.
        visible: bar.store === null || bar.store.hasTwoCameras
        readonly property string label: tr.text(bar.model ? bar.model.zoomTargetKey : "camera.zoom.target.main")
        // Wide enough for the label in every language.
        width: Math.max(80, targetLabel.implicitWidth + 10 + 14 + 5 + 10)
        height: 44
        anchors.verticalCenter: parent.verticalCenter
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: tr.text("camera.zoom.switch_target")
        // Buttons have no value for a screen reader: the target leads the description.
        Accessible.description: label + ". " + tr.text("Switches whether zoom controls the main or picture-in-picture camera.")
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: GlassBackground {
            shape: GlassBackground.Capsule
            interactive: true
            highlighted: targetButton.down || targetButton.hovered
            FocusRing { control: targetButton }
        }
        contentItem: Row {
            spacing: 5
            leftPadding: 10
            Icon {
                name: bar.model && bar.model.zoomTargetsPip ? "rectangle.on.rectangle" : "viewfinder"
                size: 14
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: targetLabel
                text: targetButton.label
                color: "white"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        onClicked: if (bar.store) bar.store.toggleZoomTarget()
    }

    Text {
        objectName: "zoomLevelText"
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(44, implicitWidth)
        text: tr.text("camera.zoom.times", [bar.factor])
        color: Qt.rgba(1, 1, 1, 0.9)
        font.pixelSize: 13
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        // Keeps the figure legible over a bright preview.
        style: Text.Raised
        styleColor: Qt.rgba(0, 0, 0, 0.45)
        Accessible.role: Accessible.StaticText
        Accessible.name: tr.text("camera.zoom.level")
        Accessible.description: tr.text("camera.zoom.times_voice", [bar.factor])
    }

    Item {
        id: stepper
        anchors.verticalCenter: parent.verticalCenter
        width: bar.width - bar.leftPadding - bar.rightPadding - targetButton.width - 44 - 2 * bar.spacing
        height: 44

        GlassBackground {
            anchors.fill: parent
            shape: GlassBackground.Capsule
        }

        Row {
            anchors.fill: parent
            anchors.margins: 6
            spacing: 6

            StepButton {
                id: decrease
                objectName: "zoomDecreaseButton"
                symbol: "minus.magnifyingglass"
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: tr.text("Decrease zoom")
                Accessible.description: tr.text("Decreases zoom by 0.5x.")
                onClicked: if (bar.store) bar.store.stepZoom(-0.5)
            }
            TintedSlider {
                id: slider
                objectName: "zoomSlider"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 2 * decrease.width - 2 * parent.spacing
                from: 0
                to: 1
                step: 0.001
                value: bar.store ? bar.store.zoomSliderPosition : 0
                minimumTrackTint: Theme.themeLabelColor
                maximumTrackTint: Qt.rgba(0, 0, 0, 0.5)
                thumbTint: "white"
                focusPolicy: Qt.StrongFocus
                valueText: tr.text("camera.zoom.times_voice", [bar.factor])
                Accessible.name: tr.text("Zoom")
                // Qt reads a slider's value from its position (0…1): the spoken
                // factor leads the description.
                Accessible.description: valueText + ". " + tr.text("Adjusts zoom level.")
                onValueEdited: value => { if (bar.store) bar.store.zoomSliderPosition = value }
                FocusRing { control: slider; radius: 8 }
            }
            StepButton {
                objectName: "zoomIncreaseButton"
                symbol: "plus.magnifyingglass"
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: tr.text("Increase zoom")
                Accessible.description: tr.text("Increases zoom by 0.5x.")
                onClicked: if (bar.store) bar.store.stepZoom(0.5)
            }
        }
    }
}
