import QtQuick
import Kestrel

// The PiP window's border width, 0…5 units in steps of 0.01, shown "%.1f".
FlyoutCard {
    id: flyout

    property PipFlyoutModel model

    objectName: "pipBorderWidthFlyout"
    pops: false
    autoHideAfter: 3.0
    horizontalPadding: 12
    verticalPadding: 10

    Localized { id: tr }

    FlyoutSliderRow {
        symbol: "square.dashed"
        valueText: flyout.model ? flyout.model.borderWidthText : ""
        slider.objectName: "pipBorderWidthSlider"
        slider.width: 200
        slider.from: 0
        slider.to: 5
        slider.step: 0.01
        slider.value: flyout.model && flyout.model.store ? flyout.model.store.pipBorderWidth : 0
        slider.Accessible.name: tr.text("camera.pip_border_width")
        slider.Accessible.description: tr.text("Adjusts picture-in-picture border width.")
        onEdited: value => {
            if (flyout.model && flyout.model.store)
                flyout.model.store.pipBorderWidth = value
            flyout.touch()
        }
    }
}
