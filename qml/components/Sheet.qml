import QtQuick
import QtQuick.Controls
import Kestrel

// A sheet: a panel that slides up from the bottom edge over the item it is
// declared in (same window), modal to it. A dim scrim covers what is behind
// and takes every click; Esc, the close button and (when
// `closeOnScrimClick`) a click on the scrim close it. Closing by the user
// writes `open` back to false and emits closed().
//
// With `detents` the panel has a medium (about half the height) and a large
// height; the drag handle on its top edge switches between them (drag, click,
// or Up/Down when it has focus). Without, the panel takes `largeFraction` of
// the height, or the whole of it when `fullHeight`.
//
// The content goes in as children (default property) and fills the panel
// below the header. Give the sheet an objectName; the panel gets
// "<objectName>Panel", the close button "<objectName>CloseButton".
Item {
    id: sheet

    property bool open: false
    property bool detents: false
    // "medium" or "large" while open with detents; set it to choose.
    property string detent: "medium"
    property bool fullHeight: false
    property real mediumFraction: 0.5
    property real largeFraction: 0.92
    property real maxPanelWidth: 720
    property bool closeOnScrimClick: true
    property bool showCloseButton: true
    // Header title; none shows no header text.
    property string title
    property string closeLabel: "Close"
    // What a screen reader calls the sheet: its title, or the title of the
    // screen inside when that one draws its own.
    property string accessibleName: title
    // The content; its first child is given the focus when the sheet opens.
    default property alias content: body.data
    readonly property alias panel: popup
    // Fully open (the slide-in finished) / on screen at all (while sliding too).
    readonly property bool isOpen: popup.opened
    readonly property bool isShown: popup.visible
    // Where the keyboard focus was when the sheet opened; it goes back there.
    property Item priorFocus: null

    signal closed()

    anchors.fill: parent

    // By the user (Esc, close button, scrim). closed() comes first, so an
    // owner that binds `open` to its flag clears the flag there and the
    // binding stays; a sheet nobody closes then closes itself.
    function dismiss() {
        if (!open)
            return
        closed()
        if (open)
            open = false
    }

    onOpenChanged: {
        if (open) {
            detent = "medium"
            priorFocus = Window.activeFocusItem
            popup.open()
        } else {
            popup.close()
        }
    }

    readonly property real panelHeight: {
        if (fullHeight)
            return height
        if (detents)
            return Math.round(height * (detent === "large" ? largeFraction : mediumFraction))
        return Math.round(height * largeFraction)
    }

    // A dialog only for its title, which is what a screen reader calls it;
    // it draws no header or footer of its own.
    Dialog {
        title: sheet.accessibleName
        header: null
        footer: null
        id: popup
        objectName: sheet.objectName + "Panel"
        parent: sheet
        modal: true
        dim: true
        focus: true
        padding: 0
        // Either closes the popup; onClosed writes the flag back.
        closePolicy: sheet.closeOnScrimClick ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.CloseOnEscape
        width: Math.min(sheet.width, sheet.fullHeight ? sheet.width : sheet.maxPanelWidth)
        height: sheet.panelHeight
        x: (sheet.width - width) / 2
        y: sheet.height - height

        Behavior on height {
            enabled: popup.opened
            NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
        }

        Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.45)
            Behavior on opacity { NumberAnimation { duration: 200 } }
            objectName: sheet.objectName + "Scrim"
        }

        enter: Transition {
            NumberAnimation { property: "y"; from: sheet.height; to: sheet.height - popup.height; duration: 260; easing.type: Easing.OutCubic }
        }
        exit: Transition {
            NumberAnimation { property: "y"; from: popup.y; to: sheet.height; duration: 200; easing.type: Easing.InCubic }
        }

        onOpened: {
            const first = body.children.length > 0 ? body.children[0] : null
            if (first)
                first.forceActiveFocus()
            else
                header.forceActiveFocus()
        }
        // Esc or a click on the scrim (the popup's close policy).
        onAboutToHide: if (sheet.open) sheet.dismiss()
        onClosed: {
            if (sheet.priorFocus && sheet.priorFocus.visible)
                sheet.priorFocus.forceActiveFocus()
            sheet.priorFocus = null
        }

        background: Rectangle {
            color: "#1c1c1e"
            radius: sheet.fullHeight ? 0 : 14
            border.width: sheet.fullHeight ? 0 : 1
            border.color: "#2c2c2e"
            // Square the bottom corners: the panel sits on the window's edge.
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: parent.radius
                color: parent.color
                visible: parent.radius > 0
            }
        }

        contentItem: FocusScope {
            id: frame
            focus: true
            LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
            LayoutMirroring.childrenInherit: true
            Keys.onEscapePressed: (event) => { sheet.dismiss(); event.accepted = true }

            Item {
                id: header
                objectName: sheet.objectName + "Header"
                anchors { left: parent.left; right: parent.right; top: parent.top }
                height: (sheet.detents ? 14 : 0) + (sheet.showCloseButton || sheet.title !== "" ? 44 : 0)
                visible: height > 0

                // The drag handle: switches the detent.
                AbstractButton {
                    id: grabber
                    objectName: sheet.objectName + "DragHandle"
                    visible: sheet.detents
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 4
                    width: 72
                    height: 20
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.Grip
                    Accessible.name: "Resize sheet"
                    Accessible.description: sheet.detent === "large" ? "Makes the sheet smaller." : "Makes the sheet larger."
                    onClicked: sheet.detent = sheet.detent === "large" ? "medium" : "large"
                    Keys.onUpPressed: sheet.detent = "large"
                    Keys.onDownPressed: sheet.detent = "medium"

                    DragHandler {
                        target: null
                        yAxis.enabled: true
                        xAxis.enabled: false
                        onActiveChanged: {
                            if (!active) {
                                const dy = centroid.scenePosition.y - centroid.scenePressPosition.y
                                if (dy < -40)
                                    sheet.detent = "large"
                                else if (dy > 40)
                                    sheet.detent = "medium"
                            }
                        }
                    }
                    contentItem: Item {
                        Rectangle {
                            anchors.centerIn: parent
                            width: 40
                            height: 5
                            radius: 2.5
                            color: grabber.hovered || grabber.visualFocus ? Qt.rgba(1, 1, 1, 0.7) : Qt.rgba(1, 1, 1, 0.35)
                        }
                    }
                    background: Rectangle {
                        radius: 6
                        color: "transparent"
                        border.width: grabber.visualFocus ? 2 : 0
                        border.color: Theme.color("themeLabelColor", true)
                    }
                    HoverHandler { cursorShape: Qt.SizeVerCursor }
                }

                Text {
                    anchors { left: parent.left; leftMargin: 20; right: closeButton.left; rightMargin: 12; bottom: parent.bottom }
                    height: 44
                    verticalAlignment: Text.AlignVCenter
                    text: sheet.title
                    visible: text !== ""
                    color: "white"
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                AbstractButton {
                    id: closeButton
                    objectName: sheet.objectName + "CloseButton"
                    visible: sheet.showCloseButton
                    anchors { right: parent.right; rightMargin: 12; bottom: parent.bottom; bottomMargin: 6 }
                    width: 32
                    height: 32
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: sheet.closeLabel
                    Accessible.description: "Closes the sheet."
                    onClicked: sheet.dismiss()
                    Keys.onReturnPressed: sheet.dismiss()
                    Keys.onEnterPressed: sheet.dismiss()
                    Keys.onSpacePressed: sheet.dismiss()
                    background: Rectangle {
                        radius: width / 2
                        color: closeButton.down ? Qt.rgba(1, 1, 1, 0.24)
                                                : closeButton.hovered ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(1, 1, 1, 0.1)
                        border.width: closeButton.visualFocus ? 2 : 0
                        border.color: Theme.color("themeLabelColor", true)
                    }
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: "xmark"
                            size: 16
                            color: "white"
                        }
                    }
                }
            }

            Item {
                id: body
                objectName: sheet.objectName + "Body"
                anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
                clip: true
                // The content fills the body.
                onChildrenChanged: {
                    for (let i = 0; i < children.length; ++i)
                        children[i].anchors.fill = body
                }
            }
        }
    }
}
