import QtQuick
import QtQuick.Shapes
import Kestrel

// A ring that empties from twelve o'clock over `duration` seconds and then
// emits `finished()`. It starts (again, from full) each time it appears in a
// window, and stops when it is hidden, leaves its window or is destroyed; a
// countdown that goes away early never emits `finished()`.
Item {
    id: countdown

    property real duration: 3
    property real size: 64
    property real lineWidth: 6
    property color trackColor: Qt.rgba(1, 1, 1, 0.22)
    property color progressColor: Theme.themeLabelColor
    // 1 = full ring, 0 = empty.
    property real progress: 1
    readonly property bool running: task.running
    readonly property bool shown: visible && Window.window !== null

    signal finished()

    implicitWidth: size
    implicitHeight: size

    Accessible.role: Accessible.ProgressBar
    Accessible.name: {
        const languages = AppServices.languageManager
        return languages.refreshID, languages.localized("onboarding.countdown")
    }

    function appear() {
        task.cancel()
        sweep.stop()
        progress = 1
        sweep.start()
        task.start()
    }

    function disappear() {
        task.cancel()
        sweep.stop()
    }

    onShownChanged: shown ? appear() : disappear()
    Component.onCompleted: if (shown) appear()
    Component.onDestruction: disappear()

    CountdownTask {
        id: task
        duration: countdown.duration
        onFinished: countdown.finished()
    }

    NumberAnimation {
        id: sweep
        target: countdown
        property: "progress"
        from: 1
        to: 0
        duration: Math.max(0, countdown.duration * 1000)
        easing.type: Easing.Linear
    }

    Shape {
        id: ring
        anchors.centerIn: parent
        width: countdown.size
        height: countdown.size

        readonly property real radius: Math.max(0, (countdown.size - countdown.lineWidth) / 2)

        ShapePath {
            fillColor: "transparent"
            strokeColor: countdown.trackColor
            strokeWidth: countdown.lineWidth
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: ring.radius
                radiusY: ring.radius
                startAngle: 0
                sweepAngle: 360
            }
        }
        ShapePath {
            fillColor: "transparent"
            strokeColor: countdown.progress > 0 ? countdown.progressColor : "transparent"
            strokeWidth: countdown.lineWidth
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: ring.radius
                radiusY: ring.radius
                startAngle: -90
                sweepAngle: 360 * Math.max(0, Math.min(1, countdown.progress))
            }
        }
    }
}
