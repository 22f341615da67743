import QtQuick
import Kestrel

// A row of `total` markers 8 apart: the current one a 24 × 7 bar with the
// amber gradient (bottom-trailing to top-leading), the others 7 × 7 white
// dots at 0.47 opacity.
Row {
    id: indicator

    property int total: 5
    property int current: 0

    spacing: 8
    Accessible.role: Accessible.Indicator
    Accessible.name: {
        const languages = AppServices.languageManager
        return languages.refreshID, languages.localized("onboarding.page_indicator", [current + 1, total])
    }

    Repeater {
        model: indicator.total
        Item {
            required property int index
            readonly property bool isCurrent: index === indicator.current
            objectName: "pageMarker" + index
            width: isCurrent ? 24 : 7
            height: 7
            Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
            Rectangle {
                anchors.fill: parent
                visible: !parent.isCurrent
                radius: 3.5
                color: Theme.dark ? Qt.rgba(1, 1, 1, 0.47)
                                  : Qt.rgba(Theme.secondaryLabelColor.r, Theme.secondaryLabelColor.g, Theme.secondaryLabelColor.b, 0.35)
            }
            Rectangle {
                anchors.fill: parent
                visible: parent.isCurrent
                radius: 3.5
                gradient: barGradient
            }
        }
    }

    // Diagonal from the bottom-trailing corner (orange) to the top-leading
    // corner (gold); a 24 × 7 bar shows it mostly horizontally.
    Gradient {
        id: barGradient
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: indicator.LayoutMirroring.enabled ? Qt.rgba(1, 0.49, 0.03, 1) : Qt.rgba(1, 0.87, 0.4, 1) }
        GradientStop { position: 1; color: indicator.LayoutMirroring.enabled ? Qt.rgba(1, 0.87, 0.4, 1) : Qt.rgba(1, 0.49, 0.03, 1) }
    }
}
