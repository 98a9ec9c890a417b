#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace pelmar {

// Draws single-colour vector markup as a size-by-size picture (logical pixels): the drawing is
// scaled to fit inside and centred, and every painted pixel takes `color` (source-in tint).
// The picture holds size * devicePixelRatio device pixels so it stays sharp on high-DPI
// screens; a ratio of 0 takes the application's. Markup that cannot be read gives a
// transparent picture.
QPixmap buildSvgIcon(const QString& markup, const QColor& color, int size,
                     qreal devicePixelRatio = 0);

// The same drawing as an icon for buttons and labels, drawn afresh at whatever size and
// pixel ratio the widget asks for.
QIcon svgIcon(const QString& markup, const QColor& color);

}  // namespace pelmar
