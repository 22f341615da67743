import QtQuick
import QtQuick.Controls
import Kestrel

// The toggles' switch: a capsule track, green when on, with a white knob.
Switch {
    id: toggle

    focusPolicy: Qt.StrongFocus
    padding: 0
    implicitWidth: 51
    implicitHeight: 31
    spacing: 0
    Accessible.role: Accessible.CheckBox

    indicator: Rectangle {
        x: 0
        y: (toggle.height - height) / 2
        implicitWidth: 51
        implicitHeight: 31
        radius: height / 2
        color: toggle.checked ? "#30d158" : Qt.rgba(0.47, 0.47, 0.5, 0.32)
        border.width: toggle.visualFocus ? 2 : 0
        border.color: Theme.themeLabelColor
        Behavior on color { ColorAnimation { duration: 150 } }

        Rectangle {
            width: 27
            height: 27
            radius: height / 2
            y: 2
            x: toggle.checked ? parent.width - width - 2 : 2
            color: "white"
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
        }
    }
    contentItem: null
}
