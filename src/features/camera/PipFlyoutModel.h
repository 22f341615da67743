#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace kestrel {

class CameraStore;

// What the PiP flyouts show and write: the store's shape as a value QML can
// name, the opacity as a truncated percentage ("99%" for 0.999), the border
// width as "%.1f", and the eight-colour border palette with the swatch that
// matches the store's colour. Writes go straight to the store, which pushes
// them to the engine.
//
// Main thread only; holds no timers (the flyouts' auto-hide lives in QML).
class PipFlyoutModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrel::CameraStore* store READ store WRITE setStore NOTIFY storeChanged FINAL)
    Q_PROPERTY(Shape shape READ shape WRITE setShape NOTIFY shapeChanged FINAL)
    Q_PROPERTY(QString shapeSymbol READ shapeSymbol NOTIFY shapeChanged FINAL)
    Q_PROPERTY(QString shapeTextKey READ shapeTextKey NOTIFY shapeChanged FINAL)
    Q_PROPERTY(int opacityPercent READ opacityPercent NOTIFY opacityChanged FINAL)
    Q_PROPERTY(QString opacityText READ opacityText NOTIFY opacityChanged FINAL)
    Q_PROPERTY(QString borderWidthText READ borderWidthText NOTIFY borderWidthChanged FINAL)
    Q_PROPERTY(int paletteCount READ paletteCount CONSTANT FINAL)
    Q_PROPERTY(int selectedSwatch READ selectedSwatch NOTIFY borderColorChanged FINAL)
public:
    enum class Shape { Circle, Square, Portrait };
    Q_ENUM(Shape)

    // The border palette, in the order the colour flyout shows it.
    enum class Swatch { White, Black, Yellow, Red, Blue, Green, White50, Black50 };
    Q_ENUM(Swatch)
    static constexpr int swatchCount = 8;

    explicit PipFlyoutModel(QObject* parent = nullptr);

    CameraStore* store() const;
    void setStore(CameraStore* store);

    Shape shape() const;
    void setShape(Shape shape);
    Q_INVOKABLE static QString symbolFor(kestrel::PipFlyoutModel::Shape shape);
    Q_INVOKABLE static QString textKeyFor(kestrel::PipFlyoutModel::Shape shape);
    QString shapeSymbol() const { return symbolFor(shape()); }
    QString shapeTextKey() const { return textKeyFor(shape()); }

    int opacityPercent() const;
    QString opacityText() const;
    QString borderWidthText() const;

    int paletteCount() const { return swatchCount; }
    // The swatch's colour (system blue and green in their dark variants: the
    // camera screen is always dark); invalid outside the palette.
    Q_INVOKABLE static QColor swatchColor(int index);
    // The swatch whose colour equals the store's border colour, or -1.
    int selectedSwatch() const;
    Q_INVOKABLE void selectSwatch(int index);

    // Shared with tests: the texts for a value.
    static int percentFor(double opacity);
    static QString widthText(double width);

signals:
    void storeChanged();
    void shapeChanged();
    void opacityChanged();
    void borderWidthChanged();
    void borderColorChanged();

private:
    QPointer<CameraStore> store_;
    QList<QMetaObject::Connection> connections_;
};

} // namespace kestrel
