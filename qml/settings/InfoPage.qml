import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// A page shipped with the app, opened inside the settings sheet (the help,
// the license, the privacy statement): its bar with the back button and the
// title, over sections that scroll below the bar. The arrow keys, Page Up,
// Page Down, Home and End scroll; a control reached with Tab is scrolled into
// view.
FocusScope {
    id: page

    required property Item settings
    property string title
    property string backObjectName: "infoBackButton"
    readonly property InfoPagesViewModel viewModel: info
    default property alias content: column.data

    function text(key, args) { return settings.text(key, args) }

    // Keeps `item`, when it is on this page, inside the visible part.
    function reveal(item) {
        let inside = item
        while (inside && inside !== column)
            inside = inside.parent
        if (!inside)
            return
        const top = item.mapToItem(column, 0, 0).y + column.y
        const bottom = top + item.height
        if (top < flick.contentY + 8)
            flick.contentY = Math.max(0, top - 8)
        else if (bottom > flick.contentY + flick.height - 8)
            flick.contentY = Math.min(flick.maxY, bottom - flick.height + 8)
    }
    function scrollBy(dy) {
        flick.contentY = Math.max(0, Math.min(flick.maxY, flick.contentY + dy))
    }

    focus: true
    Keys.onPressed: (event) => {
        switch (event.key) {
        case Qt.Key_Down: scrollBy(48); break
        case Qt.Key_Up: scrollBy(-48); break
        case Qt.Key_PageDown: scrollBy(flick.height - 48); break
        case Qt.Key_PageUp: scrollBy(-(flick.height - 48)); break
        case Qt.Key_End: flick.contentY = flick.maxY; break
        case Qt.Key_Home: flick.contentY = 0; break
        default: return
        }
        event.accepted = true
    }

    InfoPagesViewModel { id: info }

    Connections {
        target: page.Window.window
        function onActiveFocusItemChanged() { page.reveal(page.Window.window.activeFocusItem) }
    }

    SheetNavigationBar {
        id: bar
        width: parent.width
        leading: "back"
        leadingObjectName: page.backObjectName
        leadingName: page.text("common.close")
        title: page.title
        onLeadingClicked: page.settings.back()
    }

    Flickable {
        id: flick
        objectName: "infoPageContent"
        readonly property real maxY: Math.max(0, contentHeight - height)
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 10
        }
    }

    Item {
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        Toast {
            objectName: "infoCopiedToast"
            presenter: info.copiedToast
            text: page.text("common.copied")
        }
    }

    // A heading over a card holding the section's rows and paragraphs.
    component Section: ColumnLayout {
        id: section
        property string title
        default property alias body: inner.data
        Layout.fillWidth: true
        Layout.topMargin: 6
        spacing: 8

        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            visible: section.title.length > 0
            text: section.title
            color: Theme.secondaryLabelColor
            font.pixelSize: 13
            font.weight: Font.DemiBold
            font.capitalization: Font.AllUppercase
            // Spacing would pull apart the joined letters of Arabic.
            font.letterSpacing: LayoutMirroring.enabled ? 0 : 0.6
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: inner.implicitHeight + 28
            radius: 14
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(Theme.themeLabelColor.r, Theme.themeLabelColor.g, Theme.themeLabelColor.b, 0.16)
            ColumnLayout {
                id: inner
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 12
            }
        }
    }

    // Running text inside a section.
    component Paragraph: Text {
        Layout.fillWidth: true
        color: Theme.primaryLabelColor
        font.pixelSize: 15
        lineHeight: 1.15
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // A path or a command: monospace, selectable so it can be copied. Its
    // characters run left to right in every language.
    component Literal: TextEdit {
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        wrapMode: TextEdit.WrapAnywhere
        color: Theme.primaryLabelColor
        selectionColor: Theme.themeLabelColor
        font.family: "monospace"
        font.pixelSize: 13
        horizontalAlignment: TextEdit.AlignLeft
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // Lines to type or to send as they are, on a quiet fill, aligned left
    // as code is in every language.
    component CodeBlock: Rectangle {
        property alias text: code.text
        property alias textObjectName: code.objectName
        property alias textColor: code.color
        property alias pixelSize: code.font.pixelSize
        Layout.fillWidth: true
        implicitHeight: code.implicitHeight + 20
        radius: 10
        color: Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g, Theme.secondaryLabelColor.b, 0.1)
        Literal {
            id: code
            x: 10
            y: 10
            width: parent.width - 20
            LayoutMirroring.enabled: false
        }
    }
}
