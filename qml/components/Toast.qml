import QtQuick
import QtQuick.Controls
import Kestrel

// A transient message over the item it is declared in, at the presenter's
// edge: 16 px from the sides, 24 px from that edge. It never takes focus.
// It fades and slides in from the edge over 0.45 s (ease-in-out) and leaves
// the same way, or in 0.25 s when its presenter hid it after `duration`.
//
// The default content is a ToastCapsule showing `text`; set `contentItem`
// for another. Pass a view model's presenter to share its state, or declare
// one inline:  Toast { text: "Saved"; presenter: ToastPresenter { duration: 2 } }
Popup {
    id: toast

    property ToastPresenter presenter: ToastPresenter {}
    property string text
    property Item backdrop: null

    readonly property real sidePadding: 16
    readonly property real edgePadding: 24
    readonly property bool atTop: presenter && presenter.edge === ToastPresenter.Top
    // 0 = away behind the edge, 1 = in place; animated by the transitions.
    property real arrival: 1

    visible: presenter ? presenter.isPresented : false
    modal: false
    focus: false
    dim: false
    closePolicy: Popup.NoAutoClose
    padding: 0
    background: null

    readonly property real widestWidth: parent ? parent.width - 2 * sidePadding : 0
    width: Math.min(implicitContentWidth, widestWidth)
    x: parent ? (parent.width - width) / 2 : 0
    y: {
        if (!parent)
            return 0
        return atTop ? edgePadding : parent.height - height - edgePadding
    }
    // How far the toast travels to leave past its edge.
    readonly property real travel: (height + edgePadding) * (atTop ? -1 : 1)

    contentItem: ToastCapsule {
        text: toast.text
        backdrop: toast.backdrop
        transform: Translate { y: toast.travel * (1 - toast.arrival) }
    }

    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 450; easing.type: Easing.InOutQuad }
            NumberAnimation { property: "arrival"; from: 0; to: 1; duration: 450; easing.type: Easing.InOutQuad }
        }
    }
    exit: Transition {
        ParallelAnimation {
            NumberAnimation {
                property: "opacity"; from: 1; to: 0; easing.type: Easing.InOutQuad
                duration: toast.presenter && toast.presenter.autoHiding ? 250 : 450
            }
            NumberAnimation {
                property: "arrival"; from: 1; to: 0; easing.type: Easing.InOutQuad
                duration: toast.presenter && toast.presenter.autoHiding ? 250 : 450
            }
        }
    }
}
