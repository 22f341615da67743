import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// A modal alert over the item it is declared in: title, message and one or
// two buttons. The default button (`defaultText`) is the filled one on the
// trailing side; the cancel button (`cancelText`, optional) sits before it.
// Enter triggers the focused button, Esc the cancel one (or the default one
// when there is no cancel button). Tab moves between the buttons. The
// keyboard starts on the default button, but on Cancel when the default is
// `destructive`: a stray Enter must not be what destroys.
//
// `open` shows it; any way of closing writes `open` back to false and emits
// accepted() or rejected(), then closed(). Give it an objectName; the buttons
// get "<objectName>DefaultButton" and "<objectName>CancelButton".
Item {
    id: alert

    property bool open: false
    property string title
    property string message
    property string defaultText: "OK"
    property string cancelText
    // The default button's action is destructive (drawn red).
    property bool destructive: false
    readonly property bool isOpen: dialog.opened
    readonly property bool isShown: dialog.visible
    property Item priorFocus: null
    readonly property alias dialog: dialog

    signal accepted()
    signal rejected()
    signal closed()

    anchors.fill: parent

    function accept() { finish(true) }
    function reject() { finish(cancelText === "") }

    function finish(positive) {
        if (!open)
            return
        if (positive)
            accepted()
        else
            rejected()
        // As with Sheet: an owner binding `open` clears its flag here.
        closed()
        if (open)
            open = false
    }

    onOpenChanged: {
        if (open) {
            priorFocus = Window.activeFocusItem
            dialog.open()
        } else {
            dialog.close()
        }
    }

    readonly property color accent: Theme.color("themeLabelColor", true)
    readonly property color fill: "#2c2c2e"

    // A dialog only for its title, which is what a screen reader calls it;
    // it draws no header or footer of its own.
    Dialog {
        title: alert.title
        header: null
        footer: null
        id: dialog
        objectName: alert.objectName + "Dialog"
        parent: alert
        modal: true
        dim: true
        focus: true
        closePolicy: Popup.NoAutoClose
        anchors.centerIn: parent
        width: Math.min(400, alert.width - 48)
        padding: 0

        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }

        enter: Transition {
            ParallelAnimation {
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160 }
                NumberAnimation { property: "scale"; from: 1.06; to: 1; duration: 160; easing.type: Easing.OutCubic }
            }
        }
        exit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 }
        }

        onOpened: (alert.destructive && alert.cancelText !== "" ? cancelButton : defaultButton).forceActiveFocus()
        onAboutToHide: if (alert.open) alert.reject()
        // The keyboard goes back where it was.
        onClosed: {
            if (alert.priorFocus && alert.priorFocus.visible)
                alert.priorFocus.forceActiveFocus()
            alert.priorFocus = null
        }

        background: Rectangle {
            color: alert.fill
            radius: 14
            border.width: 1
            border.color: "#3a3a3c"
        }

        contentItem: FocusScope {
            id: frame
            focus: true
            LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
            LayoutMirroring.childrenInherit: true
            implicitHeight: column.implicitHeight + 48
            Accessible.role: Accessible.AlertMessage
                Accessible.description: alert.message

            Keys.onEscapePressed: (event) => { alert.reject(); event.accepted = true }
            Keys.onReturnPressed: (event) => { activate(); event.accepted = true }
            Keys.onEnterPressed: (event) => { activate(); event.accepted = true }
            // Enter runs the focused button; the default one when none is.
            function activate() {
                if (cancelButton.activeFocus)
                    alert.reject()
                else
                    alert.accept()
            }

            ColumnLayout {
                id: column
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
                spacing: 10

                Text {
                    objectName: alert.objectName + "Title"
                    Layout.fillWidth: true
                    text: alert.title
                    visible: text !== ""
                    color: "white"
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: alert.objectName + "Message"
                    Layout.fillWidth: true
                    text: alert.message
                    visible: text !== ""
                    color: Qt.rgba(1, 1, 1, 0.72)
                    font.pixelSize: 14
                    lineHeight: 1.15
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 14
                    spacing: 10

                    Item { Layout.fillWidth: true }

                    AlertButton {
                        id: cancelButton
                        objectName: alert.objectName + "CancelButton"
                        visible: alert.cancelText !== ""
                        text: alert.cancelText
                        Accessible.description: "Closes the alert without acting."
                        onClicked: alert.reject()
                    }
                    AlertButton {
                        id: defaultButton
                        objectName: alert.objectName + "DefaultButton"
                        primary: true
                        text: alert.defaultText
                        Accessible.description: "Confirms the alert."
                        onClicked: alert.accept()
                    }
                }
            }
        }
    }

    component AlertButton: AbstractButton {
        id: button
        property bool primary: false
        focusPolicy: Qt.StrongFocus
        Layout.minimumWidth: 88
        implicitWidth: label.implicitWidth + 32
        implicitHeight: 36
        Accessible.role: Accessible.Button
        Accessible.name: text

        contentItem: Text {
            id: label
            text: button.text
            color: button.primary && !alert.destructive ? "#1c1c1e" : (alert.destructive && button.primary ? "white" : "white")
            font.pixelSize: 14
            font.weight: button.primary ? Font.DemiBold : Font.Normal
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 8
            color: {
                const base = button.primary ? (alert.destructive ? "#ff453a" : alert.accent) : Qt.rgba(1, 1, 1, 0.1)
                return button.down ? Qt.darker(base, 1.2) : button.hovered ? Qt.lighter(base, 1.1) : base
            }
            border.width: button.visualFocus ? 2 : 0
            border.color: button.primary ? "white" : alert.accent
        }
    }
}
