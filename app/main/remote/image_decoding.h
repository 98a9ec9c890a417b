#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>

namespace pelmar {

// Decodes the picture in `bytes`, turned as its camera says. `scaledFor` gets the picture's own
// size (valid and not empty) and gives the size to decode it at, which most decoders reach
// almost for free, or an invalid size for the picture as it is. A null image when `bytes` hold
// no picture this build can read. Safe off the UI thread.
QImage decodeImage(const QByteArray& bytes, const std::function<QSize(QSize)>& scaledFor);

}  // namespace pelmar
