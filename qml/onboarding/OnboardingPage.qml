import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// One illustrated onboarding page: the artwork, the title (30, bold), the
// subtitle (16), the page indicator, the continue button and, at the top
// trailing corner, the skip control.
Item {
    id: page

    property int pageIndex: 0
    property bool current: false
    property string art
    property string title
    property string subtitle
    property string buttonTitle
    property bool busy: false
    property int totalPages: 5

    signal continueClicked()
    signal skipped()

    SkipButton {
        objectName: "skip" + page.pageIndex
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: 24
        anchors.topMargin: 10
        z: 2
        active: page.current
        onSkipped: page.skipped()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        anchors.topMargin: 56
        anchors.bottomMargin: 36
        spacing: 14

        Item { Layout.fillHeight: true; Layout.maximumHeight: page.pageIndex === 0 ? 40 : 20 }
        OnboardingArt {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(320, parent.width)
            Layout.preferredHeight: Layout.preferredWidth * 0.8
            name: page.art
        }
        Item { Layout.preferredHeight: page.pageIndex === 3 ? 28 : 12 }
        Text {
            Layout.fillWidth: true
            text: page.title
            color: Theme.primaryLabelColor
            font.pixelSize: 30
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            Layout.fillWidth: true
            text: page.subtitle
            color: Theme.secondaryLabelColor
            font.pixelSize: 16
            lineHeight: 1.15
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Item { Layout.fillHeight: true }
        OnboardingPageIndicator {
            objectName: "pageIndicator" + page.pageIndex
            Layout.alignment: Qt.AlignHCenter
            total: page.totalPages
            current: page.pageIndex
        }
        PrimaryButton {
            objectName: "continueButton" + page.pageIndex
            Layout.fillWidth: true
            Layout.topMargin: 8
            title: page.buttonTitle
            isLoading: page.busy
            onClicked: page.continueClicked()
        }
    }
}
