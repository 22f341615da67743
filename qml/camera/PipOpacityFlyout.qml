import QtQuick
import Kestrel

// The PiP window's opacity, 0…1 in steps of 0.001, shown truncated ("99%").
FlyoutCard {
    id: flyout

    property PipFlyoutModel model

    objectName: "pipOpacityFlyout"
    pops: false
    autoHideAfter: 3.0
    horizontalPadding: 12
    verticalPadding: 10

    Localized { id: tr }

    FlyoutSliderRow {
        symbol: "square.on.circle"
        valueText: flyout.model ? flyout.model.opacityText : ""
        slider.objectName: "pipOpacitySlider"
        slider.width: 240
        slider.from: 0
        slider.to: 1
        slider.step: 0.001
        slider.value: flyout.model && flyout.model.store ? flyout.model.store.pipOpacity : 1
        slider.Accessible.name: tr.text("camera.pip_opacity")
        slider.Accessible.description: tr.text("Adjusts picture-in-picture opacity.")
        onEdited: value => {
            if (flyout.model && flyout.model.store)
                flyout.model.store.pipOpacity = value
            flyout.touch()
        }
    }
}
