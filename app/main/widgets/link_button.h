#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace pelmar {

// Underlined text that acts as a button.
class LinkButton : public QAbstractButton {
 public:
  LinkButton(const QString& text, qreal logicalPixels, QColor color, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor _color;
};

}  // namespace pelmar
