#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace pelmar {

// A vector icon drawn at the widget's own pixel ratio, so it stays sharp on any screen.
class IconView : public QWidget {
 public:
  IconView(const QString& markup, QColor color, int size, QWidget* parent = nullptr);
  QString markup() const { return _markup; }
  QColor color() const { return _color; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _markup;
  QColor _color;
  int _size;
};

}  // namespace pelmar
