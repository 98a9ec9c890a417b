#pragma once

#include <QPixmap>
#include <QString>

namespace pelmar {

// The logo picture at `assetPath`, scaled to fit size by size logical pixels and centred;
// a null picture when the file cannot be read as an image. Each file is read once per process. A
// ratio of 0 takes the application's.
QPixmap loadLogo(const QString& assetPath, int size, qreal devicePixelRatio = 0);

// The welcome screen's logo: the asset, or else a theme-green rounded square holding a white
// paper plane at 36/76 of its side.
QPixmap welcomeLogo(const QString& assetPath, int size = 76, qreal devicePixelRatio = 0);

// The sidebar's logo: the asset, or else the shared-folder icon in the theme green.
QPixmap sidebarLogo(const QString& assetPath, int size = 28, qreal devicePixelRatio = 0);

}  // namespace pelmar
