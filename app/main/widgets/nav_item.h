#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

namespace pelmar {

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
