#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace pelmar {

// One line of text, cut with an ellipsis to the width it is given rather than widening the row.
class ElidedText : public QWidget {
 public:
  ElidedText(const QString& text, qreal logicalPixels, QColor color, QWidget* parent = nullptr);
  QString text() const { return _text; }
  void setText(const QString& text);
  // What is drawn now: the text, or the text with an ellipsis where the elide mode cuts it.
  QString shownText() const;
  // Where a text too long is cut; at its end unless told otherwise.
  void setElideMode(Qt::TextElideMode mode);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
  QColor _color;
  Qt::TextElideMode _mode = Qt::ElideRight;
};

}  // namespace pelmar
