import QtQuick
import Kestrel

// The interface texts for the camera controls; every binding through `text`
// is re-evaluated when the language changes (refreshID).
QtObject {
    function text(key, args) {
        const languages = AppServices.languageManager
        if (!languages)
            return key
        return languages.refreshID, languages.localized(key, args === undefined ? [] : args)
    }
}
