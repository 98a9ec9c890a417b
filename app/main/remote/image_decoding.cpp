/*
 * Decodes the bytes through a QImageReader over an in-memory buffer, applying the picture's
 * orientation and asking scaledFor for a decode size whenever the header gives one.
 */
#include "main/remote/image_decoding.h"

#include <QBuffer>
#include <QImageReader>

namespace pelmar {

QImage decodeImage(const QByteArray& bytes, const std::function<QSize(QSize)>& scaledFor) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid() && !size.isEmpty()) {
    const QSize scaled = scaledFor(size);
    if (scaled.isValid()) reader.setScaledSize(scaled);
  }
  return reader.read();
}

}  // namespace pelmar
