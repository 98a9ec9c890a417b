#include "main/widgets/card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pelmar {

namespace {

// Room around the card for its shadow.
constexpr int kShadow = 12;
constexpr qreal kCardRadius = 20;

}  // namespace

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
  scroll->setObjectName(QStringLiteral("centredScroll"));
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

}  // namespace pelmar
