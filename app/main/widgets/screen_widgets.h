#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "main/style/button_styles.h"

class QPushButton;
class QVBoxLayout;

namespace pelmar {

// Text sizes are given in logical pixels, like every other size of the screens; the font still
// follows the system's text scaling.
QFont screenFont(qreal logicalPixels, int weight = QFont::Normal);

QLabel* makeText(const QString& text, qreal logicalPixels, int weight, QColor color,
                 QWidget* parent = nullptr);

// A pill-shaped button in one of the three styles, `look.height` pixels high whatever the
// application's style sheet asks of buttons in general.
QPushButton* pillButton(const QString& text, const ButtonLook& look, QWidget* parent = nullptr);

// A white card with rounded corners over a soft shadow drawn around it. Content goes into
// `body()`, which keeps `padding` from the card's edges.
class Card : public QWidget {
 public:
  Card(int maxWidth, int padding, QWidget* parent = nullptr);
  QVBoxLayout* body() const { return _body; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* _body;
};

// `card` centred in a transparent scroll area that scrolls only when the card does not fit.
QWidget* centredScrolling(Card* card, int margin);

// One line of text, cut with an ellipsis to the width it is given rather than widening the row.
class ElidedText : public QWidget {
 public:
  ElidedText(const QString& text, qreal logicalPixels, QColor color, QWidget* parent = nullptr);
  QString text() const { return _text; }
  void setText(const QString& text);
  // What is drawn now: the text, or its start followed by an ellipsis.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
  QColor _color;
};

// Text the user can select with the mouse or the keyboard, with a menu (in the toolkit's
// English) to copy it. Qt's own label offers no menu for plain selectable text.
class SelectableText : public QLabel {
 public:
  SelectableText(const QString& text, qreal logicalPixels, QColor color, QWidget* parent = nullptr);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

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

// An entry of the sidebar or of the bottom navigation bar.
class NavItem : public QAbstractButton {
 public:
  enum class Kind { Sidebar, BottomBar };

  NavItem(Kind kind, bool highlighted, const QString& iconMarkup, const QString& label,
          QWidget* parent = nullptr);

  bool isHighlighted() const { return _highlighted; }
  void setHighlighted(bool highlighted);
  QColor foreground() const;
  // The background now drawn: transparent, highlighted, hovered or pressed.
  QColor background() const;
  QFont labelFont() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  Kind _kind;
  bool _highlighted;
  bool _hovered = false;
  QString _iconMarkup;
};

}  // namespace pelmar
