import QtQuick
import Kestrel

// A symbol by its system-symbol name ("bolt.fill"), drawn from the icon font
// (see SymbolIcons). `size` is the symbol's point size; the glyph box is a
// little larger, as the font's artwork leaves a margin inside its box.
Item {
    id: icon

    property string name
    property real size: 17
    property color color: "white"

    readonly property real glyphSize: Math.round(size * 1.2)

    implicitWidth: glyphSize
    implicitHeight: glyphSize
    Accessible.ignored: true

    Text {
        anchors.centerIn: parent
        text: SymbolIcons.glyph(icon.name)
        font.family: SymbolIcons.fontFamily
        font.pixelSize: icon.glyphSize
        color: icon.color
        textFormat: Text.PlainText
        renderType: Text.QtRendering
    }
}
