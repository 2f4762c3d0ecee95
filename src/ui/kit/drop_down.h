#pragma once

#include <QComboBox>

namespace ostrel {

// A drop-down in the look of the text fields, with a chevron of the scheme's colours.
class DropDown : public QComboBox {
    Q_OBJECT

public:
    explicit DropDown(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
