#pragma once

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <algorithm>
#include <cstdlib>

namespace picture_test {

// Pictures land beside the build, one name per screen ratio, so the runs at other ratios do not
// overwrite the plain ones.
inline QString picturePath(const QString& name) {
  QDir().mkpath(QStringLiteral(PELMAR_PICTURES_DIR));
  const qreal ratio = qApp->devicePixelRatio();
  const QString suffix = ratio == 1.0 ? QString() : QStringLiteral("@%1x").arg(ratio);
  return QStringLiteral(PELMAR_PICTURES_DIR "/%1%2.png").arg(name, suffix);
}

inline bool savePicture(const QPixmap& pixmap, const QString& name) {
  return pixmap.save(picturePath(name));
}

// Largest difference over the three channels, alpha left aside.
inline int colourDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b))});
}

inline QImage straightAlpha(const QPixmap& pixmap) {
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace picture_test
