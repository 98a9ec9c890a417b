/*
 * Produces logo pictures sized in logical pixels with a device pixel ratio stored on them:
 * loadLogo scales a cached asset into a transparent square, and the welcome and sidebar variants
 * fall back to drawn pictures when the asset yields nothing. A ratio of zero or less resolves to
 * the application's, or 1 without an application.
 */
#include "main/style/logo.h"

#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "main/style/icons.h"
#include "main/style/palette.h"
#include "main/style/svg_icon.h"

namespace pelmar {

namespace {

qreal ratioOrDefault(qreal ratio) {
  if (ratio > 0) {
    return ratio;
  }
  return qApp ? qApp->devicePixelRatio() : 1.0;
}

// The picture at `assetPath`, read from disk once per process; null when it cannot be read.
const QImage& decoded(const QString& assetPath) {
  // The cache also keeps null results, so a missing or unreadable file is not retried; nothing
  // ever empties it.
  static QHash<QString, QImage> pictures;
  auto it = pictures.constFind(assetPath);
  if (it == pictures.constEnd()) {
    it = pictures.insert(assetPath, QImageReader(assetPath).read());
  }
  return *it;
}

int devicePixels(int size, qreal ratio) {
  // Sizes below 1 become 1 before rounding: 28 at ratio 1.5 gives 42 device pixels.
  return static_cast<int>(std::lround(std::max(size, 1) * ratio));
}

}  // namespace

QPixmap loadLogo(const QString& assetPath, int size, qreal devicePixelRatio) {
  qreal ratio = ratioOrDefault(devicePixelRatio);
  const QImage& image = decoded(assetPath);
  if (image.isNull()) {
    return {};
  }

  int side = devicePixels(size, ratio);
  // A 200-by-100 image fitted to 42 becomes 42 by 21 and is drawn 10 pixels down, leaving
  // transparent bands above and below.
  QImage scaled = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
  }
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QPixmap welcomeLogo(const QString& assetPath, int size, qreal devicePixelRatio) {
  qreal ratio = ratioOrDefault(devicePixelRatio);
  QPixmap logo = loadLogo(assetPath, size, ratio);
  if (!logo.isNull()) {
    return logo;
  }

  int side = devicePixels(size, ratio);
  QPixmap pixmap(side, side);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    qreal radius = side * 0.22;
    square.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    painter.fillPath(square, QColor::fromRgba(colors::kThemeGreen));

    // Integer division: a size of 76 gives 36, a size of 28 gives 13.
    int planeSize = size * 36 / 76;
    QPixmap plane = buildSvgIcon(icons::send(), Qt::white, planeSize, ratio);
    // With the ratio dropped, drawPixmap places the plane's device pixels one for one on this
    // unscaled painter.
    plane.setDevicePixelRatio(1);  // placed in device pixels here
    QSizeF planeDevice = plane.size();
    painter.drawPixmap(QPointF((side - planeDevice.width()) / 2, (side - planeDevice.height()) / 2),
                       plane);
  }
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QPixmap sidebarLogo(const QString& assetPath, int size, qreal devicePixelRatio) {
  qreal ratio = ratioOrDefault(devicePixelRatio);
  QPixmap logo = loadLogo(assetPath, size, ratio);
  if (!logo.isNull()) {
    return logo;
  }
  return buildSvgIcon(icons::sharedFolder(), QColor::fromRgba(colors::kThemeGreen), size, ratio);
}

}  // namespace pelmar
