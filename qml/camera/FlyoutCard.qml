import QtQuick
import Kestrel

// The card every PiP flyout sits on: glass in a 16-unit rounded
// rectangle with a white hairline (15 %), a soft shadow 4 units down, and the
// flyout's content inside the padding. `shown` animates it in and out over
// 0.2 s, with a slight scale for the cards that pop (settings, shape, colour).
// A hidden card takes no room in the flyout column and no input.
//
// `autoHideAfter` > 0 closes the card that long after it appeared or after
// the last `touch()` (a value change); the card then emits autoHidden() and
// the owner writes its flag back.
FocusScope {
    id: card

    property bool shown: false
    property bool pops: true
    property real horizontalPadding: 14
    property real verticalPadding: 12
    property real autoHideAfter: 0
    default property alias content: body.data

    signal autoHidden()

    // Restarts the auto-hide countdown (every change the user makes).
    function touch() {
        if (shown && autoHideAfter > 0)
            hideTimer.restart()
    }

    implicitWidth: body.childrenRect.width + 2 * horizontalPadding
    implicitHeight: body.childrenRect.height + 2 * verticalPadding
    width: implicitWidth
    height: implicitHeight

    visible: opacity > 0.001
    enabled: shown
    opacity: shown ? 1 : 0
    scale: shown || !pops ? 1 : 0.95
    transformOrigin: Item.TopRight
    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

    onShownChanged: {
        if (shown && autoHideAfter > 0)
            hideTimer.restart()
        else
            hideTimer.stop()
    }
    Component.onCompleted: if (shown && autoHideAfter > 0) hideTimer.restart()

    Timer {
        id: hideTimer
        interval: Math.round(card.autoHideAfter * 1000)
        onTriggered: card.autoHidden()
    }

    // The shadow: black at 35 % spread over a few rings, as the software
    // scene graph draws no blur.
    Repeater {
        model: 4
        Rectangle {
            required property int index
            x: -index * 2.5
            y: 4 - index * 2.5 + 2
            width: card.width + index * 5
            height: card.height + index * 5
            radius: 16 + index * 2.5
            color: Qt.rgba(0, 0, 0, 0.35 / 4 * (1 - index / 5))
        }
    }
    GlassBackground {
        anchors.fill: parent
        shape: GlassBackground.RoundedRect
        cornerRadius: 16
        // The cards open over the PiP window and the main picture: dense
        // enough that no picture behind makes their values hard to read.
        material: GlassBackground.UltraThickMaterial
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.15)
    }
    Item {
        id: body
        x: card.horizontalPadding
        y: card.verticalPadding
        width: childrenRect.width
        height: childrenRect.height
    }
}
