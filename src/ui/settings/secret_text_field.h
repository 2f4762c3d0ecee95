#pragma once

// A labelled field for a PIN, password or passphrase: the text hidden behind "•", no
// suggestions or corrections, nothing copied out. In PIN mode it takes digits only, at most
// 8, and asks for a number keyboard where there is one.

#include <functional>

#include "ui/kit/text_field.h"

namespace ostrel {

class SecretField : public TextField {
    Q_OBJECT

public:
    struct Options {
        bool pinMode = false;
        bool focusOnShow = false;
        std::function<void()> onEnter;  // Enter in the field
    };

    SecretField(const QString& label, Options options, QWidget* parent = nullptr);
    // Switches between PIN and free text; the typed text is dropped.
    void setPinMode(bool pinMode);
    bool pinMode() const { return pinMode_; }
    // Empties the field, overwriting what it held.
    void wipe();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool pinMode_;
    bool focusOnShow_;
    bool focused_ = false;
};

}  // namespace ostrel
