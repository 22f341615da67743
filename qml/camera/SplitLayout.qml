import QtQuick
import Kestrel

// The split layout: the main camera in the first pane, the other camera in
// the second, and between them a divider the user drags (or moves with the
// arrow keys) to share the frame. The panes are stacked (main on top) in a
// portrait frame and side by side (main on the left, a vertical divider) in
// a landscape one. Each pane keeps at least `minimumPane`; the first pane's
// share is the store's split ratio, which the recording's composition
// follows. Lengths are layout points, `unit` on-screen pixels each. The
// divider's grabber shows for 2 s when the layout appears, while it is
// dragged and after a tap, then fades.
Item {
    id: split
    objectName: "splitLayout"

    required property CameraStore store
    property var mainLayer: null
    property var otherLayer: null
    // On-screen pixels per layout point.
    property real unit: 1
    // Side by side (landscape frame) instead of stacked.
    property bool sideBySide: false

    Localized { id: tr }

    readonly property real minimumPane: 160
    readonly property real grabberThickness: 24
    readonly property real grabberLength: 42
    readonly property real grabberBarThickness: 5
    // Arrow keys move the divider by this many layout points.
    readonly property real keyStep: 10

    // The frame's length along the split, in layout points.
    readonly property real length: (sideBySide ? width : height) / unit
    // The requested first pane; starts at 300 each time the layout is made.
    property real firstLength: 300
    readonly property real maxFirst: Math.max(minimumPane, length - minimumPane)
    readonly property real firstPaneLength: Math.min(maxFirst, Math.max(minimumPane, firstLength))
    property bool grabberVisible: false

    // Puts the divider at `first` (clamped) and writes the ratio.
    function moveDivider(first) {
        firstLength = Math.min(maxFirst, Math.max(minimumPane, first))
        pushRatio()
    }
    function pushRatio() {
        if (length > 0 && store)
            store.splitRatio = firstPaneLength / length
    }
    function showGrabber() {
        hideTimer.stop()
        grabberVisible = true
    }
    function scheduleHidingGrabber() {
        hideTimer.restart()
    }

    // The recording splits where the screen does from the first frame on.
    Component.onCompleted: {
        pushRatio()
        showGrabber()
        scheduleHidingGrabber()
    }
    onLengthChanged: pushRatio()

    Timer {
        id: hideTimer
        interval: 2000
        onTriggered: split.grabberVisible = false
    }

    CameraPreviewItem {
        id: firstPane
        objectName: "splitUpperPane"
        x: 0
        y: 0
        width: split.sideBySide ? split.firstPaneLength * split.unit : split.width
        height: split.sideBySide ? split.height : split.firstPaneLength * split.unit
        gravity: CameraPreviewItem.AspectFill
        previewLayer: split.mainLayer
    }

    CameraPreviewItem {
        id: secondPane
        objectName: "splitLowerPane"
        x: split.sideBySide ? firstPane.width : 0
        y: split.sideBySide ? 0 : firstPane.height
        width: split.width - x
        height: split.height - y
        gravity: CameraPreviewItem.AspectFill
        previewLayer: split.otherLayer
    }

    // A tap anywhere shows a hidden grabber for a while.
    TapHandler {
        onTapped: {
            if (!split.grabberVisible) {
                split.showGrabber()
                split.scheduleHidingGrabber()
            }
        }
    }

    // The divider: a strip centred on the pane boundary that takes the drag.
    Item {
        id: divider
        objectName: "splitDivider"
        readonly property real thickness: split.grabberThickness * split.unit
        x: split.sideBySide ? firstPane.width - thickness / 2 : 0
        y: split.sideBySide ? 0 : firstPane.height - thickness / 2
        width: split.sideBySide ? thickness : split.width
        height: split.sideBySide ? split.height : thickness

        activeFocusOnTab: true
        Accessible.role: Accessible.Separator
        Accessible.name: tr.text("Split divider")
        Accessible.focusable: true

        // The clamped first pane when the current drag began.
        property real dragStartFirst: 0

        Keys.onPressed: event => {
            const back = split.sideBySide ? Qt.Key_Left : Qt.Key_Up
            const forward = split.sideBySide ? Qt.Key_Right : Qt.Key_Down
            if (event.key !== back && event.key !== forward)
                return
            split.showGrabber()
            split.moveDivider(split.firstPaneLength + (event.key === back ? -split.keyStep : split.keyStep))
            split.scheduleHidingGrabber()
            event.accepted = true
        }

        DragHandler {
            target: null
            dragThreshold: 0
            yAxis.enabled: !split.sideBySide
            xAxis.enabled: split.sideBySide
            onActiveChanged: {
                if (active) {
                    divider.dragStartFirst = split.firstPaneLength
                    split.showGrabber()
                } else {
                    split.scheduleHidingGrabber()
                }
            }
            onTranslationChanged: {
                if (active) {
                    split.showGrabber()
                    const moved = split.sideBySide ? translation.x : translation.y
                    split.moveDivider(divider.dragStartFirst + moved / split.unit)
                }
            }
        }

        Rectangle {
            id: grabber
            objectName: "splitGrabber"
            anchors.centerIn: parent
            width: (split.sideBySide ? split.grabberBarThickness : split.grabberLength) * split.unit
            height: (split.sideBySide ? split.grabberLength : split.grabberBarThickness) * split.unit
            radius: Math.min(width, height) / 2
            color: "white"
            opacity: split.grabberVisible ? 0.75 : 0
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        }

        // Keyboard focus ring around the grabber.
        Rectangle {
            anchors.centerIn: parent
            width: grabber.width + 16
            height: grabber.height + 16
            radius: Math.min(width, height) / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.themeLabelColor
            visible: divider.activeFocus
        }
    }
}
