#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace pelmar {

// Text the user can select with the mouse or the keyboard, with a menu (in the toolkit's
// English) to copy it. Qt's own label offers no menu for plain selectable text.
class SelectableText : public QLabel {
 public:
  SelectableText(const QString& text, qreal logicalPixels, QColor color, QWidget* parent = nullptr);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace pelmar
