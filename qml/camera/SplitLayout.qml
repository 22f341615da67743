import QtQuick
import Kestrel

// The split layout: the main camera in the upper pane, the other camera in
// the lower one, and between them a divider the user drags (or moves with
// the arrow keys) to share the height. Each pane keeps at least
// `minimumPaneHeight`; a drag writes the upper share into the store's split
// ratio, which the recording's composition follows. The divider's grabber
// shows for 2 s when the layout appears, while it is dragged and after a tap,
// then fades.
Item {
    id: split
    objectName: "splitLayout"

    required property CameraStore store
    property var mainLayer: null
    property var otherLayer: null

    readonly property real minimumPaneHeight: 160
    readonly property real grabberHeight: 24
    readonly property real grabberWidth: 42
    readonly property real grabberBarHeight: 5
    // Arrow keys move the divider by this many px.
    readonly property real keyStep: 10

    // The requested upper height; starts at 300 each time the layout is made.
    property real upperHeight: 300
    readonly property real maxUpper: Math.max(minimumPaneHeight, height - minimumPaneHeight)
    readonly property real upperPaneHeight: Math.min(maxUpper, Math.max(minimumPaneHeight, upperHeight))
    property bool grabberVisible: false

    // Puts the divider at `upper` (clamped) and writes the ratio.
    function moveDivider(upper) {
        upperHeight = Math.min(maxUpper, Math.max(minimumPaneHeight, upper))
        if (height > 0 && store)
            store.splitRatio = upperHeight / height
    }
    function showGrabber() {
        hideTimer.stop()
        grabberVisible = true
    }
    function scheduleHidingGrabber() {
        hideTimer.restart()
    }

    Component.onCompleted: {
        showGrabber()
        scheduleHidingGrabber()
    }

    Timer {
        id: hideTimer
        interval: 2000
        onTriggered: split.grabberVisible = false
    }

    CameraPreviewItem {
        id: upperPane
        objectName: "splitUpperPane"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: split.upperPaneHeight
        gravity: CameraPreviewItem.AspectFill
        previewLayer: split.mainLayer
    }

    CameraPreviewItem {
        id: lowerPane
        objectName: "splitLowerPane"
        anchors { left: parent.left; right: parent.right; top: upperPane.bottom; bottom: parent.bottom }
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
        anchors { left: parent.left; right: parent.right }
        y: split.upperPaneHeight - height / 2
        height: split.grabberHeight

        activeFocusOnTab: true
        Accessible.role: Accessible.Separator
        Accessible.name: "Split divider"
        Accessible.focusable: true

        // The clamped upper height when the current drag began.
        property real dragStartUpper: 0

        Keys.onPressed: event => {
            if (event.key !== Qt.Key_Up && event.key !== Qt.Key_Down)
                return
            split.showGrabber()
            split.moveDivider(split.upperPaneHeight + (event.key === Qt.Key_Up ? -split.keyStep : split.keyStep))
            split.scheduleHidingGrabber()
            event.accepted = true
        }

        DragHandler {
            target: null
            dragThreshold: 0
            yAxis.enabled: true
            xAxis.enabled: false
            onActiveChanged: {
                if (active) {
                    divider.dragStartUpper = split.upperPaneHeight
                    split.showGrabber()
                } else {
                    split.scheduleHidingGrabber()
                }
            }
            onTranslationChanged: {
                if (active) {
                    split.showGrabber()
                    split.moveDivider(divider.dragStartUpper + translation.y)
                }
            }
        }

        Rectangle {
            id: grabber
            objectName: "splitGrabber"
            anchors.centerIn: parent
            width: split.grabberWidth
            height: split.grabberBarHeight
            radius: height / 2
            color: "white"
            opacity: split.grabberVisible ? 0.75 : 0
            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        }

        // Keyboard focus ring around the grabber.
        Rectangle {
            anchors.centerIn: parent
            width: split.grabberWidth + 16
            height: split.grabberHeight - 4
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.themeLabelColor
            visible: divider.activeFocus
        }
    }
}
