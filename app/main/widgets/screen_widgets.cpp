#include "main/widgets/screen_widgets.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/style/palette.h"
#include "main/style/svg_icon.h"

namespace pelmar {

namespace {

// Room around the card for its shadow.
constexpr int kShadow = 12;
constexpr qreal kCardRadius = 20;

}  // namespace

QFont screenFont(qreal logicalPixels, int weight) {
  QFont font;
  // 96 logical dots per inch: a point is 4/3 of a logical pixel.
  font.setPointSizeF(logicalPixels * 0.75);
  font.setWeight(QFont::Weight(weight));
  return font;
}

namespace {

void paint(QLabel* label, qreal logicalPixels, int weight, QColor color) {
  label->setFont(screenFont(logicalPixels, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  label->setPalette(palette);
}

}  // namespace

QLabel* makeText(const QString& text, qreal logicalPixels, int weight, QColor color,
                 QWidget* parent) {
  auto* label = new QLabel(text, parent);
  paint(label, logicalPixels, weight, color);
  return label;
}

// ---- SelectableText

SelectableText::SelectableText(const QString& text, qreal logicalPixels, QColor color,
                               QWidget* parent)
    : QLabel(text, parent) {
  paint(this, logicalPixels, QFont::Normal, color);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setCursor(Qt::IBeamCursor);
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copy = menu->addAction(QStringLiteral("&Copy"), this, [this] {
    QGuiApplication::clipboard()->setText(selectedText());
  });
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(hasSelectedText());
  menu->addSeparator();
  QAction* all = menu->addAction(QStringLiteral("Select All"), this,
                                 [this] { setSelection(0, int(text().size())); });
  all->setShortcut(QKeySequence::SelectAll);
  menu->popup(event->globalPos());
  event->accept();
}

QPushButton* pillButton(const QString& text, const ButtonLook& look, QWidget* parent) {
  QPushButton* button = makeButton(text, look, parent);
  // The application's rule gives buttons a minimum height of their own; without this one the
  // button could end up lower than its radius, and then Qt draws it with square corners.
  button->setStyleSheet(button->styleSheet() +
                        QStringLiteral("QPushButton { min-height: %1px; max-height: %1px;"
                                       " font-size: 10.5pt; }")
                            .arg(look.height));
  return button;
}

// ---- Card

Card::Card(int maxWidth, int padding, QWidget* parent) : QWidget(parent) {
  setMaximumWidth(maxWidth + 2 * kShadow);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  _body = new QVBoxLayout(this);
  _body->setContentsMargins(kShadow + padding, kShadow + padding, kShadow + padding,
                            kShadow + padding);
  _body->setSpacing(0);
}

void Card::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
  // A faint shadow: layers that grow and fade, a little lower than the card.
  for (int i = kShadow; i >= 1; --i) {
    QPainterPath layer;
    const QRectF grown = card.adjusted(-i, -i + 3, i, i + 1);
    layer.addRoundedRect(grown, kCardRadius + i, kCardRadius + i);
    const int alpha = std::max(1, 7 - i / 2);
    painter.fillPath(layer, QColor(15, 23, 42, alpha));
  }
  QPainterPath path;
  path.addRoundedRect(card, kCardRadius, kCardRadius);
  painter.fillPath(path, Qt::white);
}

QWidget* centredScrolling(Card* card, int margin) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);

  auto* area = new QWidget;
  area->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(area);
  // The shadow already keeps the card away from the edges.
  const int inset = std::max(0, margin - kShadow);
  column->setContentsMargins(inset, inset, inset, inset);
  column->addStretch(1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  // The card takes the width up to its maximum; the rest goes to both sides equally.
  row->addWidget(card, 1000);
  row->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);
  scroll->setWidget(area);
  return scroll;
}

// ---- ElidedText

ElidedText::ElidedText(const QString& text, qreal logicalPixels, QColor color, QWidget* parent)
    : QWidget(parent), _text(text), _color(color) {
  setFont(screenFont(logicalPixels));
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setToolTip(text);
  setAccessibleName(text);
}

void ElidedText::setText(const QString& text) {
  if (text == _text) {
    return;
  }
  _text = text;
  setToolTip(text);
  setAccessibleName(text);
  updateGeometry();
  update();
}

QString ElidedText::shownText() const {
  return fontMetrics().elidedText(_text, Qt::ElideRight, width());
}

QSize ElidedText::sizeHint() const {
  return {fontMetrics().horizontalAdvance(_text), fontMetrics().height()};
}

QSize ElidedText::minimumSizeHint() const {
  return {0, fontMetrics().height()};
}

void ElidedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(_color);
  painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

// ---- LinkButton

LinkButton::LinkButton(const QString& text, qreal logicalPixels, QColor color, QWidget* parent)
    : QAbstractButton(parent), _color(color) {
  setText(text);
  QFont font = screenFont(logicalPixels);
  font.setUnderline(true);
  setFont(font);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

QSize LinkButton::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text()) + 8, fontMetrics().height() + 8};
}

void LinkButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(_color);
  painter.drawText(rect(), Qt::AlignCenter, text());
  if (hasFocus()) {
    QPen pen(_color, 1, Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

// ---- CornerAnchor

CornerAnchor::CornerAnchor(QWidget* widget, int right, int bottom)
    : QObject(widget), _widget(widget), _right(right), _bottom(bottom) {
  widget->parentWidget()->installEventFilter(this);
  place();
}

bool CornerAnchor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _widget->parentWidget() && event->type() == QEvent::Resize) {
    place();
  }
  return false;
}

void CornerAnchor::place() {
  const QWidget* parent = _widget->parentWidget();
  const QSize size = _widget->sizeHint();
  _widget->setGeometry(parent->width() - _right - size.width(),
                       parent->height() - _bottom - size.height(), size.width(), size.height());
  _widget->raise();
}

// ---- IconView

IconView::IconView(const QString& markup, QColor color, int size, QWidget* parent)
    : QWidget(parent), _markup(markup), _color(color), _size(size) {
  setFixedSize(size, size);
}

void IconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, buildSvgIcon(_markup, _color, _size, devicePixelRatioF()));
}

// ---- NavItem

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
  updateGeometry();
  update();
}

QColor NavItem::foreground() const {
  return QColor::fromRgba(_highlighted ? colors::kThemeGreen : metricsOf(_kind).idleColor);
}

QColor NavItem::background() const {
  if (isDown()) {
    return QColor::fromRgba(colors::kGreenLight);
  }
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
    return {kSidePad + kIconSize + kGap + text.horizontalAdvance(this->text()) + kEndPad,
            std::max(44, text.height() + 20)};
  }
  return {std::max(kIconSize, text.horizontalAdvance(this->text())) + 16,
          6 + kIconSize + 4 + text.height() + 6};
}

QSize NavItem::minimumSizeHint() const {
  if (_kind == Kind::Sidebar) {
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
  if (fill.alpha() > 0) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, fill);
  }
  if (hasFocus()) {
    painter.setPen(QPen(foreground(), 1, Qt::DotLine));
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
    const int contentHeight = kIconSize + 4 + text.height();
    const int top = (height() - contentHeight) / 2;
    painter.drawPixmap((width() - kIconSize) / 2, top, icon);
    const QRect label(0, top + kIconSize + 4, width(), text.height());
    painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop,
                     text.elidedText(this->text(), Qt::ElideRight, width()));
  }
}

}  // namespace pelmar
