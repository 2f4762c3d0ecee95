#pragma once

// The accent colours as round swatches; the chosen one carries a white check mark.

#include <QAbstractButton>
#include <QList>
#include <QWidget>

namespace ostrel {

class AccentSwatch : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kRadius = 16;

    AccentSwatch(int index, QWidget* parent = nullptr);
    int index() const { return index_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int index_;
};

class AccentSwatches : public QWidget {
    Q_OBJECT

public:
    explicit AccentSwatches(QWidget* parent = nullptr);
    // Marks the swatch of `index` (clamped, as the colour is).
    void setSelected(int index);
    AccentSwatch* swatch(int index) const { return swatches_.value(index); }

Q_SIGNALS:
    void chosen(int index);

private:
    QList<AccentSwatch*> swatches_;
};

}  // namespace ostrel
