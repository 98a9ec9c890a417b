#include "main/widgets/qr_code_view.h"

#include <QPainter>
#include <cmath>
#include <qrcodegen.hpp>
#include <stdexcept>
#include <vector>

#include "main/style/palette.h"

namespace pelmar {

QrCodeView::QrCodeView(const QString& text, QWidget* parent) : QWidget(parent) {
  setFixedSize(kSide, kSide);
  setAccessibleName(QStringLiteral("qr code"));
  setText(text);
}

QrCodeView::~QrCodeView() = default;

void QrCodeView::setText(const QString& text) {
  _text = text;
  _code.reset();
  QByteArray utf8 = text.toUtf8();
  try {
    // Level L exactly: the library would otherwise raise the level when the version allows.
    std::vector<qrcodegen::QrSegment> segments =
        qrcodegen::QrSegment::makeSegments(utf8.constData());
    _code = std::make_unique<qrcodegen::QrCode>(qrcodegen::QrCode::encodeSegments(
        segments, qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::MIN_VERSION,
        qrcodegen::QrCode::MAX_VERSION, -1, false));
  } catch (const std::length_error&) {
    // Too long for any symbol: the square stays empty rather than showing something wrong.
  }
  update();
}

int QrCodeView::moduleCount() const {
  return _code ? _code->getSize() : 0;
}

bool QrCodeView::isDark(int x, int y) const {
  return _code && _code->getModule(x, y);
}

void QrCodeView::paintEvent(QPaintEvent*) {
  if (!_code) {
    return;
  }
  const int n = _code->getSize();
  const qreal ratio = devicePixelRatioF();

  // Module edges are rounded to whole device pixels and shared by neighbours, so modules
  // meet exactly, with no hairline between them at any pixel ratio.
  const qreal origin = kMargin * ratio;
  const qreal span = (kSide - 2 * kMargin) * ratio;
  std::vector<int> edge(n + 1);
  for (int i = 0; i <= n; ++i) {
    edge[i] = static_cast<int>(std::lround(origin + span * i / n));
  }

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.resetTransform();
  painter.scale(1 / ratio, 1 / ratio);
  const QColor dark = QColor::fromRgba(colors::kNearBlack);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n;) {
      if (!_code->getModule(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < n && _code->getModule(end, y)) {
        ++end;
      }
      painter.fillRect(QRect(QPoint(edge[x], edge[y]), QPoint(edge[end] - 1, edge[y + 1] - 1)),
                       dark);
      x = end;
    }
  }
}

}  // namespace pelmar
