import QtQuick
import QtQuick.Controls

// Stands in for the onboarding pages until they are built.
Rectangle {
    id: page
    objectName: "onboarding"
    signal finished()
    color: "#101418"

    Column {
        anchors.centerIn: parent
        spacing: 24
        width: parent.width - 64

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Welcome to Kestrel"
            color: "white"
            font.pixelSize: 30
            font.bold: true
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Record both cameras at once, take dual photos and go live."
            color: "#c8d0d8"
            font.pixelSize: 17
        }
        Button {
            objectName: "continueButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Continue"
            onClicked: page.finished()
        }
    }
}
