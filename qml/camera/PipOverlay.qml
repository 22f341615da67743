import QtQuick
import Kestrel

// The picture-in-picture window: the other camera at the store's size,
// centred in its parent (the frame on screen) and moved from there by the
// store's offset. The store's sizes and offsets are layout points; `unit`
// on-screen pixels make one, so a drag of the mouse moves the window as far
// on screen as the pointer went. Dragging moves it, a pinch or Ctrl + wheel
// resizes it, and with focus the arrow keys move it and +/− resize it. Every
// change goes through the store's clamps, so the window never leaves the
// allowed area, and into the store, which composes the recording to match.
Item {
    id: pip
    objectName: "pipWindow"

    required property CameraStore store
    required property CameraScreenViewModel viewModel
    // The preview layer of the camera shown in the window.
    property var previewLayer: AppServices.noPreviewLayer
    // On-screen pixels per layout point.
    property real unit: 1
    readonly property bool hasFrame: preview.hasFrame

    Localized { id: tr }

    // Window sizes a resize may reach, in layout points.
    readonly property real minimumSize: 100
    readonly property real maximumSize: 400
    // Arrow-key steps, in layout points; Shift takes the fine one.
    readonly property real keyStep: 10
    readonly property real fineKeyStep: 1
    // +/− change the size by this many layout points.
    readonly property real sizeKeyStep: 10

    readonly property real size: store ? store.pipSize : 200
    readonly property size offset: store ? store.pipOffset : Qt.size(0, 0)
    readonly property real cornerRadius: (viewModel.isCircle ? size / 2 : 12) * unit

    // The offset the current drag started from; the size the current pinch
    // started from.
    property size dragStartOffset: Qt.size(0, 0)
    property real initialSize: 200
    property bool isPinching: false

    // Moves the window to the nearest allowed offset to `offset`.
    function moveTo(offset) {
        if (store)
            store.pipOffset = store.clampedPipOffset(offset)
    }
    // Resizes within the bounds, then brings the offset back into the area
    // the new size allows.
    function resizeTo(points) {
        if (!store)
            return
        store.pipSize = Math.min(maximumSize, Math.max(minimumSize, points))
        moveTo(store.pipOffset)
    }

    // A portrait window is 9 : 16, turned to 16 : 9 in a landscape frame.
    readonly property bool turned: store !== null && store.isLandscapeFrame
    width: (viewModel.isPortrait && !turned ? size * 0.5625 : size) * unit
    height: (viewModel.isPortrait && turned ? size * 0.5625 : size) * unit
    x: (parent.width - width) / 2 + offset.width * unit
    y: (parent.height - height) / 2 + offset.height * unit
    visible: preview.hasFrame

    // The window follows a finger or the keys directly; other moves (the
    // store's re-clamp after a shape or size change) ease over 0.2 s.
    readonly property bool manipulating: isPinching || dragHandler.active
    Behavior on x {
        enabled: !pip.manipulating
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }
    Behavior on y {
        enabled: !pip.manipulating
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }

    // Keyboard users reach the window with Tab; pointer input leaves the
    // focus (and its ring) where it is.
    activeFocusOnTab: true
    Accessible.role: Accessible.Graphic
    Accessible.name: tr.text("Picture-in-picture window")
    Accessible.focusable: true

    Keys.onPressed: event => {
        const step = (event.modifiers & Qt.ShiftModifier) ? pip.fineKeyStep : pip.keyStep
        const o = pip.offset
        switch (event.key) {
        case Qt.Key_Left: pip.moveTo(Qt.size(o.width - step, o.height)); break
        case Qt.Key_Right: pip.moveTo(Qt.size(o.width + step, o.height)); break
        case Qt.Key_Up: pip.moveTo(Qt.size(o.width, o.height - step)); break
        case Qt.Key_Down: pip.moveTo(Qt.size(o.width, o.height + step)); break
        case Qt.Key_Plus:
        case Qt.Key_Equal: pip.resizeTo(pip.size + pip.sizeKeyStep); break
        case Qt.Key_Minus: pip.resizeTo(pip.size - pip.sizeKeyStep); break
        default: return
        }
        event.accepted = true
    }

    DragHandler {
        id: dragHandler
        target: null
        dragThreshold: 10
        onActiveChanged: {
            if (active)
                pip.dragStartOffset = pip.offset
        }
        onTranslationChanged: {
            if (active)
                pip.moveTo(Qt.size(pip.dragStartOffset.width + translation.x / pip.unit,
                                   pip.dragStartOffset.height + translation.y / pip.unit))
        }
    }

    PinchHandler {
        // `scale` may carry over from an earlier pinch; this one's
        // magnification is relative to its value at the start.
        property real startScale: 1
        target: null
        onActiveChanged: {
            if (active) {
                startScale = scale
                pip.initialSize = pip.size
                pip.isPinching = true
            } else {
                pip.isPinching = false
            }
        }
        onScaleChanged: {
            if (active)
                pip.resizeTo(pip.initialSize * scale / startScale)
        }
    }

    // Ctrl + wheel: one notch (120) scales by 1.1; touchpads send finer steps.
    WheelHandler {
        target: null
        acceptedModifiers: Qt.ControlModifier
        onWheel: event => pip.resizeTo(pip.size * Math.pow(1.1, event.angleDelta.y / 120))
    }

    // Shadow: black at 0.33 spread over about 5 px.
    Repeater {
        model: 3
        Rectangle {
            required property int index
            readonly property real spread: (index + 1) * 1.7 * pip.unit
            x: -spread; y: -spread
            width: pip.width + 2 * spread
            height: pip.height + 2 * spread
            radius: pip.cornerRadius + spread
            color: "black"
            opacity: 0.11
        }
    }

    CameraPreviewItem {
        id: preview
        objectName: "pipPreview"
        anchors.fill: parent
        gravity: CameraPreviewItem.AspectFill
        previewLayer: pip.previewLayer
        radius: pip.cornerRadius
        opacity: pip.store ? pip.store.pipOpacity : 1
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: pip.cornerRadius
        border.width: pip.store ? Math.min(pip.store.pipBorderWidth, 5) * pip.unit : 0
        border.color: pip.store ? pip.store.pipBorderColor : "white"
    }

    // Keyboard focus ring, outside the window and its shadow.
    Rectangle {
        anchors.fill: parent
        anchors.margins: -6
        radius: pip.cornerRadius + 6
        color: "transparent"
        border.width: 2
        border.color: Theme.themeLabelColor
        visible: pip.activeFocus
    }
}
