#pragma once

#include <QObject>

class QWidget;

namespace pelmar {

// Keeps `widget` at the bottom right corner of its parent, `right` and `bottom` pixels from the
// edges and above its siblings, as the parent's size changes. Owned by the widget.
class CornerAnchor : public QObject {
 public:
  explicit CornerAnchor(QWidget* widget, int right = 32, int bottom = 24);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QWidget* _widget;
  int _right;
  int _bottom;
};

}  // namespace pelmar
