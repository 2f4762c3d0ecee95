#pragma once

// The hidden field for an app PIN or password: dots instead of characters, no copying out,
// and in PIN mode digits only, at most 8, with a number keyboard where there is one.

class QLineEdit;
class QString;

namespace ostrel {

void setSecretFieldMode(QLineEdit* edit, bool numeric);

// Empties the field and overwrites the text it held, as far as Qt lets us reach it.
void wipeSecretField(QLineEdit* edit);

// Overwrites a copy of a typed secret.
void wipeText(QString& text);

}  // namespace ostrel
