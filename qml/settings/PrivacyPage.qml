import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrel

// The privacy statement shipped with the app, what Privacy Policy opens when
// no privacy page is configured: what Kestrel keeps and where, what it sends
// (the live stream only, and the More Apps request where a list server is
// configured), and how to remove it all.
InfoPage {
    id: privacy

    objectName: "privacyPage"
    backObjectName: "privacyBackButton"
    title: text("common.privacy_policy")

    InfoPage.Paragraph {
        objectName: "privacySummary"
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        text: privacy.text("settings.privacy_page.summary")
        font.pixelSize: 16
    }

    InfoPage.Section {
        title: privacy.text("settings.privacy_page.stored")
        InfoPage.Paragraph { text: privacy.text("settings.privacy_page.stored.body") }
        StoredDataList { page: privacy }
    }

    InfoPage.Section {
        title: privacy.text("settings.privacy_page.sent")
        InfoPage.Paragraph {
            objectName: "privacySent"
            text: privacy.text("settings.privacy_page.sent.body")
        }
        InfoPage.Paragraph {
            objectName: "privacySentCatalog"
            visible: privacy.viewModel.suggestionsHost.length > 0
            text: privacy.text("settings.privacy_page.sent.catalog", [privacy.viewModel.suggestionsHost])
        }
    }

    InfoPage.Section {
        title: privacy.text("settings.privacy_page.remove")
        InfoPage.Paragraph { text: privacy.text("settings.privacy_page.remove.body") }
    }
}
