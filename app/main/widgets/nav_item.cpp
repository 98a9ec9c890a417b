/*
 * Paints a navigation entry as a rounded shape with an SVG icon and an elided label. In the
 * sidebar, the icon sits left of the label; in the bottom bar, the icon sits above it. The colours
 * come from the highlighted, hovered and pressed state. The font weight depends on the highlight,
 * so a highlight change also changes the size hints.
 */
#include "main/widgets/nav_item.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include "main/style/palette.h"
#include "main/style/svg_icon.h"
#include "main/widgets/screen_widgets.h"

namespace pelmar {

namespace {

constexpr int kIconSize = 20;
// Sidebar entry: before the icon, between icon and label, after the label.
constexpr int kSidePad = 12;
constexpr int kGap = 12;
constexpr int kEndPad = 6;

struct NavMetrics {
  qreal fontPixels;
  int boldWeight;
  int idleWeight;
  QRgb idleColor;
  qreal radius;
};

// Sidebar entries use larger, heavier slate text. Bottom bar entries use smaller grey text. Both
// use a radius of 10 and bold for the highlight.
NavMetrics metricsOf(NavItem::Kind kind) {
  if (kind == NavItem::Kind::Sidebar) {
    return {13.5, 700, 500, colors::kSlate, 10};
  }
  return {10, 700, 400, colors::kGrey, 10};
}

}  // namespace

NavItem::NavItem(Kind kind, bool highlighted, const QString& iconMarkup, const QString& label,
                 QWidget* parent)
    : QAbstractButton(parent), _kind(kind), _highlighted(highlighted), _iconMarkup(iconMarkup) {
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  if (kind == Kind::Sidebar) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  // Only the rounded shape is painted; the corners show what is behind.
  setAttribute(Qt::WA_NoSystemBackground);
}

void NavItem::setHighlighted(bool highlighted) {
  if (highlighted == _highlighted) {
    return;
  }
  _highlighted = highlighted;
  // Needed because the highlight switches the label's weight, which changes the text width and the
  // size hint.
  updateGeometry();
  update();
}

QColor NavItem::foreground() const {
  // The highlight wins over hover. A pressed entry that is not highlighted keeps its idle colour.
  if (_highlighted) return QColor::fromRgba(colors::kThemeGreen);
  // The grey on the hover tint would fall under 4.5:1: the slate of the sidebar's entries.
  if (_hovered && !isDown()) return QColor::fromRgba(colors::kSlate);
  return QColor::fromRgba(metricsOf(_kind).idleColor);
}

QColor NavItem::background() const {
  if (isDown()) {
    return QColor::fromRgba(colors::kGreenLight);
  }
  // A highlighted bottom bar entry gets no fill; only its green ink marks it.
  if (_highlighted && _kind == Kind::Sidebar) {
    return QColor::fromRgba(colors::kGreenLight);
  }
  if (_hovered) {
    return QColor::fromRgba(colors::kSlateLight);
  }
  return Qt::transparent;
}

QFont NavItem::labelFont() const {
  const NavMetrics metrics = metricsOf(_kind);
  return screenFont(metrics.fontPixels, _highlighted ? metrics.boldWeight : metrics.idleWeight);
}

QSize NavItem::sizeHint() const {
  const QFontMetrics text(labelFont());
  if (_kind == Kind::Sidebar) {
    // For example, a label 80 pixels wide gives 12 + 20 + 12 + 80 + 6 = 130. The height is at
    // least 44.
    return {kSidePad + kIconSize + kGap + text.horizontalAdvance(this->text()) + kEndPad,
            std::max(44, text.height() + 20)};
  }
  // Eight pixels on each side of the wider of icon and label. The height stacks padding, icon, a
  // 4-pixel gap, the text and padding.
  return {std::max(kIconSize, text.horizontalAdvance(this->text())) + 16,
          6 + kIconSize + 4 + text.height() + 6};
}

QSize NavItem::minimumSizeHint() const {
  if (_kind == Kind::Sidebar) {
    // A sidebar entry may shrink down to its icon, with the label elided. A bottom bar entry never
    // goes below its hint.
    return {kSidePad + kIconSize + kGap, sizeHint().height()};
  }
  return sizeHint();
}

void NavItem::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void NavItem::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void NavItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal radius = metricsOf(_kind).radius;
  const QColor fill = background();
  // A transparent fill is skipped, and the corners stay unpainted because the system background is
  // off.
  if (fill.alpha() > 0) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, fill);
  }
  if (hasFocus()) {
    painter.setPen(QPen(foreground(), 1, Qt::DotLine));
    // Inset by half a pixel, so the 1-pixel line sits on pixel centres inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  }

  const QColor ink = foreground();
  const QPixmap icon = buildSvgIcon(_iconMarkup, ink, kIconSize, devicePixelRatioF());
  painter.setFont(labelFont());
  painter.setPen(ink);
  const QFontMetrics text(labelFont());
  if (_kind == Kind::Sidebar) {
    const int iconTop = (height() - kIconSize) / 2;
    painter.drawPixmap(kSidePad, iconTop, icon);
    const int left = kSidePad + kIconSize + kGap;
    const QRect label(left, 0, width() - left - kEndPad, height());
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                     text.elidedText(this->text(), Qt::ElideRight, label.width()));
  } else {
    // For example, with text 13 high the block is 37 high; in a 50-pixel entry it starts at 6.
    const int contentHeight = kIconSize + 4 + text.height();
    const int top = (height() - contentHeight) / 2;
    painter.drawPixmap((width() - kIconSize) / 2, top, icon);
    const QRect label(0, top + kIconSize + 4, width(), text.height());
    painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop,
                     text.elidedText(this->text(), Qt::ElideRight, width()));
  }
}

}  // namespace pelmar
