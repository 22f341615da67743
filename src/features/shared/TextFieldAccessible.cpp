/*
 * Every answer about a field is read live from the Qt Quick item through property and method
 * names, so the accessible object keeps no copy of the text. Text leaves by two routes, queries
 * from a screen reader and change events, and both pass through the same masking step, which keeps
 * them consistent. The factory creates the object for a matching item, and the update handler
 * recognises that object again when an event arrives. Installation connects both routes and
 * remembers the handler it displaced, so that events still reach it.
 */
#include "TextFieldAccessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

namespace kestrel {

namespace {

// The text input's echo modes (TextInput.echoMode).
constexpr int normalEcho = 0;
constexpr int noEcho = 1;

class TextFieldAccessible final : public QAccessibleObject,
                                  public QAccessibleTextInterface,
                                  public QAccessibleEditableTextInterface,
                                  public QAccessibleActionInterface {
public:
    explicit TextFieldAccessible(QQuickItem* field) : QAccessibleObject(field) {}

    // The cast holds because the constructor, the one way in, takes a QQuickItem.
    QQuickItem* field() const { return static_cast<QQuickItem*>(object()); }

    // Any mode but normal counts, so a field that echoes nothing is masked as well.
    bool masked() const { return field()->property("echoMode").toInt() != normalEcho; }

    // `text` as the field shows it: masked, one mask character per character
    // (none with no echo); in the clear, as it is.
    QString shown(const QString& text) const
    {
        const int echo = field()->property("echoMode").toInt();
        if (echo == normalEcho)
            return text;
        if (echo == noEcho)
            return {};
        // An empty passwordCharacter falls back to a bullet, U+2022. With "*" as the mask, a
        // five-character text becomes "*****"; keeping the length means caret and selection
        // offsets still fit the masked string.
        const QString mask = field()->property("passwordCharacter").toString();
        return QString(text.size(), mask.isEmpty() ? QChar(0x2022) : mask.front());
    }

    QWindow* window() const override { return field()->window(); }

    // The nearest accessible item above, or the window at the top.
    QAccessibleInterface* parent() const override
    {
        QQuickWindow* window = field()->window();
        for (QQuickItem* up = field()->parentItem(); up; up = up->parentItem()) {
            // The content item is the root of the window's scene, so it is answered with the
            // window itself. This test comes before the lookup below so that the root never stands
            // as a parent of its own.
            if (window && up == window->contentItem())
                return QAccessible::queryAccessibleInterface(window);
            // Items without an accessible interface, such as plain layout items, are passed over
            // and the climb goes on.
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(up))
                return iface;
        }
        // Reached when the climb runs out of parents without meeting the content item.
        return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QAccessible::Role role() const override { return QAccessible::EditableText; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        QQuickItem* item = field();
        state.editable = true;
        state.selectableText = true;
        state.focusable = item->isEnabled();
        state.focused = item->hasActiveFocus();
        state.disabled = !item->isEnabled();
        state.readOnly = item->property("readOnly").toBool();
        state.passwordEdit = masked();
        // isVisible() already takes hidden ancestors into account, but opacity here is the item's
        // own. A field that has no window yet also counts as invisible.
        state.invisible = !item->isVisible() || !item->window() || !item->window()->isVisible()
            || qFuzzyIsNull(item->opacity());
        return state;
    }

    QString text(QAccessible::Text which) const override
    {
        switch (which) {
        case QAccessible::Name: return attached("name");
        case QAccessible::Description: return attached("description");
        case QAccessible::Value: return shownText();
        default: return {};
        }
    }
    // A screen reader's Value is what the field shows; it sets nothing.
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        QQuickItem* item = field();
        if (!item->window() || !item->isVisible())
            return {};
        // Width and height go through the scene mapping too, so a scaled field reports the size it
        // has on screen.
        return screenRect(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // With several base classes each interface sits at its own address inside the object. The
        // result is an untyped pointer, so it has to be cast to the exact base first; returning
        // plain `this` would give callers the wrong address.
        switch (type) {
        case QAccessible::TextInterface: return static_cast<QAccessibleTextInterface*>(this);
        case QAccessible::EditableTextInterface: return static_cast<QAccessibleEditableTextInterface*>(this);
        case QAccessible::ActionInterface: return static_cast<QAccessibleActionInterface*>(this);
        default: return QAccessibleObject::interface_cast(type);
        }
    }

    // Text
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        // There is at most one selection, at index 0; any other index, or no selection, reads as 0
        // to 0.
        if (index == 0 && selectionCount() == 1) {
            *start = field()->property("selectionStart").toInt();
            *end = field()->property("selectionEnd").toInt();
        }
    }
    int selectionCount() const override
    {
        // Equal ends mean just a caret, which counts as no selection.
        return field()->property("selectionStart").toInt() != field()->property("selectionEnd").toInt() ? 1 : 0;
    }
    // The field holds a single range, so adding one replaces whatever was selected.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { QMetaObject::invokeMethod(field(), "deselect"); }
    void setSelection(int, int start, int end) override
    {
        QMetaObject::invokeMethod(field(), "select", Q_ARG(int, start), Q_ARG(int, end));
    }
    int cursorPosition() const override { return field()->property("cursorPosition").toInt(); }
    void setCursorPosition(int position) override { field()->setProperty("cursorPosition", position); }
    // `end` is exclusive: 2 to 5 yields three characters, taken from the masked text while the
    // field is masked.
    QString text(int start, int end) const override { return shownText().mid(start, end - start); }
    // With no echo this is 0 even when the field holds text, in line with what text() returns.
    int characterCount() const override { return int(shownText().size()); }
    QRect characterRect(int offset) const override
    {
        QRectF rect;
        QMetaObject::invokeMethod(field(), "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, offset));
        return field()->window() ? screenRect(field()->mapRectToScene(rect)) : QRect();
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        QQuickItem* item = field();
        if (!item->window())
            return -1;
        // The point arrives in screen coordinates and is brought to the window, then to the item,
        // the reverse of screenRect().
        const QPointF local = item->mapFromScene(item->window()->mapFromGlobal(point));
        // Stays -1 if the call below fails.
        int offset = -1;
        QMetaObject::invokeMethod(item, "positionAt", Q_RETURN_ARG(int, offset), Q_ARG(qreal, local.x()),
                                  Q_ARG(qreal, local.y()));
        return offset;
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

    // Editable text: what a screen reader types goes in as typed.
    void deleteText(int start, int end) override
    {
        QMetaObject::invokeMethod(field(), "remove", Q_ARG(int, start), Q_ARG(int, end));
    }
    void insertText(int offset, const QString& text) override
    {
        QMetaObject::invokeMethod(field(), "insert", Q_ARG(int, offset), Q_ARG(QString, text));
    }
    void replaceText(int start, int end, const QString& text) override
    {
        // Deleting first leaves `start` valid, since only text after it moves. Replacing 2 to 5 of
        // "abcdefg" with "X" gives "abfg", then "abXfg".
        deleteText(start, end);
        insertText(start, text);
    }

    // Action
    QStringList actionNames() const override
    {
        return field()->isEnabled() ? QStringList{setFocusAction()} : QStringList{};
    }
    void doAction(const QString& name) override
    {
        if (name == setFocusAction())
            field()->forceActiveFocus();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The text as the screen shows it; while masked, the field's text never.
    QString shownText() const { return shown(field()->property("text").toString()); }

    // Accessible.<name> as the view sets it.
    QString attached(const char* name) const
    {
        // The attached property is looked up by its written name, which needs the field's QML
        // context to resolve "Accessible". A field created outside QML has none and reads as
        // empty.
        QQmlContext* context = qmlContext(field());
        if (!context)
            return {};
        return QQmlProperty(field(), QStringLiteral("Accessible.") + QLatin1String(name), context).read().toString();
    }

    QRect screenRect(const QRectF& sceneRect) const
    {
        // The window is used unchecked, so callers make sure there is one first. Only the corner
        // is moved to screen coordinates; the size carries over, rounded to whole pixels.
        const QPoint topLeft = field()->window()->mapToGlobal(sceneRect.topLeft().toPoint());
        return QRect(topLeft, sceneRect.size().toSize());
    }
};

// Null until installation, and afterwards too if no handler was there before.
QAccessible::UpdateHandler updateHandlerBeforeMasking = nullptr;

// Where an event goes on from here: the handler installed before, or else
// the platform's bridge, as QAccessible::updateAccessibility would send it.
void deliverAccessibilityEvent(QAccessibleEvent* event)
{
    // An earlier handler takes the place of the platform bridge, so the event goes to one of them
    // and not to both.
    if (updateHandlerBeforeMasking) {
        updateHandlerBeforeMasking(event);
        return;
    }
    if (QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration())
        if (QPlatformAccessibility* platform = integration->accessibility())
            platform->notifyAccessibilityUpdate(event);
}

// A text field's change events carry the text itself, and the AT-SPI bridge
// announces that text as the change's data (object:text-changed:insert):
// setting a masked field's text from code (the key sheet opening with the
// stored key) would announce the key. A masked field's text events go on
// with the text as the field shows it instead; every other event as it is.
void maskTextFieldEvents(QAccessibleEvent* event)
{
    // Events from the whole application come through here; the cast gives null for those that
    // belong to other kinds of object.
    auto* field = dynamic_cast<TextFieldAccessible*>(event->accessibleInterface());
    if (!field || !field->masked()) {
        deliverAccessibilityEvent(event);
        return;
    }
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        // A new event is built on the stack with the masked string and delivered before it goes
        // out of scope, so receivers must not keep the pointer.
        QAccessibleTextInsertEvent masked(field, inserted->changePosition(), field->shown(inserted->textInserted()));
        // The constructor assumes the caret sits after the inserted text. With no echo that text
        // is empty, which would put the caret at the change position, so the real one is copied
        // over.
        masked.setCursorPosition(inserted->cursorPosition());
        deliverAccessibilityEvent(&masked);
        return;
    }
    case QAccessible::TextRemoved: {
        auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
        QAccessibleTextRemoveEvent masked(field, removed->changePosition(), field->shown(removed->textRemoved()));
        masked.setCursorPosition(removed->cursorPosition());
        deliverAccessibilityEvent(&masked);
        return;
    }
    case QAccessible::TextUpdated: {
        auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
        // An update carries both the old and the new text, and each is masked separately.
        QAccessibleTextUpdateEvent masked(field, updated->changePosition(), field->shown(updated->textRemoved()),
                                          field->shown(updated->textInserted()));
        masked.setCursorPosition(updated->cursorPosition());
        deliverAccessibilityEvent(&masked);
        return;
    }
    case QAccessible::ValueChanged: {
        // The value is an untyped variant holding the field's text, so it is read as a string and
        // masked like the rest.
        QAccessibleValueChangeEvent masked(
            field, field->shown(static_cast<QAccessibleValueChangeEvent*>(event)->value().toString()));
        deliverAccessibilityEvent(&masked);
        return;
    }
    default:
        deliverAccessibilityEvent(event);
        return;
    }
}

} // namespace

QAccessibleInterface* textFieldAccessibleFactory(const QString& className, QObject* object)
{
    // Qt asks with the object's class name and then with those of its base classes, so types
    // derived from the text field in QML match here as well. Null leaves the object to the other
    // factories.
    if (className != QLatin1String("QQuickTextField"))
        return nullptr;
    if (auto* item = qobject_cast<QQuickItem*>(object))
        return new TextFieldAccessible(item);
    return nullptr;
}

void installTextFieldAccessibility()
{
    static bool installed = false;
    // A second installation would get maskTextFieldEvents back as the previous handler, and
    // delivery would then call itself without end.
    if (installed)
        return;
    installed = true;
    // Qt keeps the interface it has made for an object, so a field queried before this point would
    // keep its earlier one.
    QAccessible::installFactory(textFieldAccessibleFactory);
    updateHandlerBeforeMasking = QAccessible::installUpdateHandler(maskTextFieldEvents);
}

} // namespace kestrel
