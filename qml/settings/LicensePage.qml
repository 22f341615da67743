import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// The license shipped with the app, what Terms of Use opens when no terms
// page is configured: the license's own text, as written (it is binding in
// its language, so it is not translated and reads left to right), and where
// the licenses of the libraries Kestrel is built on are found.
InfoPage {
    id: license

    objectName: "licensePage"
    backObjectName: "licenseBackButton"
    title: text("common.terms_of_use")

    InfoPage.Section {
        title: license.text("settings.license.title")
        Repeater {
            model: license.viewModel.licenseParagraphs
            InfoPage.Paragraph {
                required property string modelData
                required property int index
                objectName: "licenseParagraph_" + index
                text: modelData
                font.weight: index === 0 ? Font.DemiBold : Font.Normal
                LayoutMirroring.enabled: false
            }
        }
    }

    InfoPage.Section {
        title: license.text("settings.license.libraries")
        InfoPage.Paragraph { text: license.text("settings.license.libraries.body") }
        InfoPage.Literal {
            objectName: "licenseLibrariesPath"
            text: "/usr/share/doc/<package>/copyright"
            color: Theme.secondaryLabelColor
        }
    }
}
