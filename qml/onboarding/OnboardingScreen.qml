import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// The first run: four illustrated pages and a success screen in a paged
// container with its own page indicator. Continue on the first two pages
// checks the camera and the microphone; a device that cannot be opened brings
// up the permission screen over everything. Skip (on every page, after a
// short countdown) and Get Started both set "didOnboard" and emit finished().
Rectangle {
    id: screen
    objectName: "onboarding"

    signal finished()

    readonly property OnboardingViewModel viewModel: vm
    readonly property LanguageManager languages: AppServices.languageManager

    function text(key, args) {
        return languages.refreshID, languages.localized(key, args === undefined ? [] : args)
    }

    implicitWidth: 390
    implicitHeight: 844
    color: Theme.onboardingBackgroundColor
    focus: true
    LayoutMirroring.enabled: languages.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    OnboardingViewModel {
        id: vm
        onFinished: screen.finished()
    }

    readonly property var pages: [
        { art: "dualCamera", title: "onboarding.page1.title", subtitle: "onboarding.page1.subtitle" },
        { art: "microphone", title: "onboarding.page2.title", subtitle: "onboarding.page2.subtitle" },
        { art: "layouts", title: "onboarding.page3.title", subtitle: "onboarding.page3.subtitle" },
        { art: "live", title: "onboarding.page4.title", subtitle: "onboarding.page4.subtitle" }
    ]

    SwipeView {
        id: pager
        objectName: "onboardingPager"
        anchors.fill: parent
        currentIndex: vm.currentPage
        onCurrentIndexChanged: vm.currentPage = currentIndex
        focus: true
        Keys.onRightPressed: if (currentIndex < 3) vm.currentPage = currentIndex + 1
        Keys.onLeftPressed: if (currentIndex > 0) vm.currentPage = currentIndex - 1
        // Spring-like settle (response 0.15, damping 0.85).
        contentItem: ListView {
            model: pager.contentModel
            interactive: pager.interactive
            currentIndex: pager.currentIndex
            focus: pager.focus
            spacing: pager.spacing
            orientation: pager.orientation
            snapMode: ListView.SnapOneItem
            boundsBehavior: Flickable.StopAtBounds
            highlightRangeMode: ListView.StrictlyEnforceRange
            preferredHighlightBegin: 0
            preferredHighlightEnd: 0
            highlightMoveDuration: 260
            maximumFlickVelocity: 4 * (pager.orientation === Qt.Horizontal ? width : height)
        }

        OnboardingPage {
            objectName: "onboardingPage0"
            pageIndex: 0
            current: pager.currentIndex === 0
            art: screen.pages[0].art
            title: screen.text(screen.pages[0].title)
            subtitle: screen.text(screen.pages[0].subtitle)
            buttonTitle: screen.text("common.continue")
            busy: vm.busy
            onContinueClicked: vm.continueFrom(0)
            onSkipped: vm.skip()
        }
        OnboardingPage {
            objectName: "onboardingPage1"
            pageIndex: 1
            current: pager.currentIndex === 1
            art: screen.pages[1].art
            title: screen.text(screen.pages[1].title)
            subtitle: screen.text(screen.pages[1].subtitle)
            buttonTitle: screen.text("common.continue")
            busy: vm.busy
            onContinueClicked: vm.continueFrom(1)
            onSkipped: vm.skip()
        }
        OnboardingPage {
            objectName: "onboardingPage2"
            pageIndex: 2
            current: pager.currentIndex === 2
            art: screen.pages[2].art
            title: screen.text(screen.pages[2].title)
            subtitle: screen.text(screen.pages[2].subtitle)
            buttonTitle: screen.text("common.continue")
            busy: vm.busy
            onContinueClicked: vm.continueFrom(2)
            onSkipped: vm.skip()
        }
        OnboardingPage {
            objectName: "onboardingPage3"
            pageIndex: 3
            current: pager.currentIndex === 3
            art: screen.pages[3].art
            title: screen.text(screen.pages[3].title)
            subtitle: screen.text(screen.pages[3].subtitle)
            buttonTitle: screen.text("common.continue")
            busy: vm.busy
            onContinueClicked: vm.continueFrom(3)
            onSkipped: vm.skip()
        }

        Item {
            objectName: "onboardingSuccess"
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 28
                anchors.topMargin: 64
                anchors.bottomMargin: 36
                spacing: 16
                Item { Layout.fillHeight: true }
                OnboardingArt {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: Math.min(300, parent.width)
                    Layout.preferredHeight: Layout.preferredWidth * 0.8
                    name: "success"
                }
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    text: screen.text("onboarding.success.title")
                    color: Theme.primaryLabelColor
                    font.pixelSize: 36
                    font.bold: true
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    Layout.fillWidth: true
                    text: screen.text("onboarding.success.message", ["Kestrel"])
                    color: Theme.secondaryLabelColor
                    font.pixelSize: 16
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Item { Layout.fillHeight: true }
                OnboardingPageIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    total: vm.totalPages
                    current: 4
                }
                PrimaryButton {
                    objectName: "getStartedButton"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    title: screen.text("onboarding.success.get_started")
                    onClicked: vm.finish()
                }
            }
        }
    }

    PermissionRequiredScreen {
        objectName: "onboardingPermission"
        anchors.fill: parent
        visible: vm.permissionSheet.length > 0
        kind: vm.permissionSheet.length > 0 ? vm.permissionSheet : "camera"
        onAccessGranted: vm.accessGranted()
    }
}
