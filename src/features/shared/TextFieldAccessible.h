#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace kestrel {

// What a screen reader reads from the app's text fields. Qt Quick's own
// accessible for a text field hands out the field's real text even while it
// is masked (an AT-SPI client reading the stream-key field got the key), so
// the app's text fields get this one instead: while a field masks its text,
// its text reads as the mask characters the screen shows, one per character;
// shown in the clear, it reads as typed. Name, description, focus, caret,
// selection and editing are a text field's as usual. The events announcing a
// change of a masked field's text carry the mask characters, not the text.
QAccessibleInterface* textFieldAccessibleFactory(const QString& className, QObject* object);

// Before the first window loads (the factory and the event masking; once).
void installTextFieldAccessibility();

} // namespace kestrel
