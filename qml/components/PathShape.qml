import QtQuick
import QtQuick.Shapes

// A shape whose outline is whatever `pathBuilder` returns for the item's
// rectangle: a function (rect) → SVG path data, e.g.
//   pathBuilder: rect => ShapePaths.continuousRect(rect, 12)
Shape {
    id: shape

    property var pathBuilder: null
    property color fillColor: "white"
    property color strokeColor: "transparent"
    property real strokeWidth: 0

    ShapePath {
        fillColor: shape.fillColor
        strokeColor: shape.strokeColor
        strokeWidth: shape.strokeWidth
        PathSvg {
            path: shape.pathBuilder ? shape.pathBuilder(Qt.rect(0, 0, shape.width, shape.height)) : ""
        }
    }
}
