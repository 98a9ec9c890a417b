/*
 * Checks the QR code view by drawing it on a white card and reading the picture back. zbarimg
 * decodes the text, two sampled format modules show the error correction level, and a
 * pixel-by-pixel pass checks that module edges are crisp. Card gives every test the same parent,
 * size and background. decode returns placeholder text when the tool is missing or does not
 * finish, and that text then fails the comparison with the expected string.
 */
#include "main/widgets/qr_code_view.h"

#include <QPalette>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "support/picture_support.h"

using namespace pelmar;

namespace {

// Colour every dark module must be drawn in.
const QRgb kDark = qRgb(0x0F, 0x17, 0x2A);

// The view sits on the white settings card; the tests grab it the same way.
struct Card {
  QWidget widget;
  QrCodeView* view;

  // The card is exactly kSide square and filled white, so the grab contains just the view, and
  // light modules and margins read as pure white.
  explicit Card(const QString& text) {
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget.setPalette(palette);
    widget.resize(QrCodeView::kSide, QrCodeView::kSide);
    view = new QrCodeView(text, &widget);
    view->move(0, 0);
  }

  // RGB32 drops alpha, so pixel() compares directly with qRgb values.
  QImage grab() { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// Runs zbarimg with raw output and quiet mode on a saved picture, waiting up to 60 s, and returns
// its trimmed output.
QString decode(const QString& picture) {
  const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  if (zbar.isEmpty()) {
    return QStringLiteral("<zbarimg is not installed>");
  }
  QProcess process;
  process.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), picture});
  if (!process.waitForFinished(60000)) {
    return QStringLiteral("<zbarimg did not finish>");
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

class QrCodeViewTest : public QObject {
  Q_OBJECT

 private slots:
  void decodesBackToItsText_data();
  void decodesBackToItsText();
  void modulesMeetWithoutGapsOrBlur_data();
  void modulesMeetWithoutGapsOrBlur();
  void changingTheTextRedrawsTheSymbol();
  void textTooLongForAnySymbolLeavesTheSquareEmpty();
};

void QrCodeViewTest::decodesBackToItsText_data() {
  QTest::addColumn<QString>("text");
  // Rows pin where the symbol grows: 17 bytes still fit the 21-module symbol, 18 bytes need 25,
  // and about 300 bytes need 61.
  QTest::addColumn<int>("modules");  // the smallest version at level L
  QTest::newRow("home network") << QStringLiteral("http://192.168.1.23:8080") << 25;
  QTest::newRow("no network address found") << QStringLiteral("http://127.0.0.1:53211") << 25;
  QTest::newRow("port 0") << QStringLiteral("http://127.0.0.1:0") << 25;
  QTest::newRow("longest IPv4 address and port")
      << QStringLiteral("http://255.255.255.255:65535") << 25;
  QTest::newRow("18 bytes, one more than version 1 holds")
      << QStringLiteral("http://10.0.0.1:80") << 25;
  QTest::newRow("17 bytes, as much as version 1 holds")
      << QStringLiteral("http://10.0.0.1:8") << 21;
  QTest::newRow("long address, small modules")
      << QStringLiteral("http://192.168.1.23:8080/") + QString(275, QLatin1Char('a')) << 61;
}

void QrCodeViewTest::decodesBackToItsText() {
  QFETCH(QString, text);
  QFETCH(int, modules);
  Card card(text);
  QCOMPARE(card.view->size(), QSize(190, 190));
  QCOMPARE(card.view->accessibleName(), QStringLiteral("qr code"));
  QCOMPARE(card.view->text(), text);
  QCOMPARE(card.view->moduleCount(), modules);

  // The file name comes from the data tag, with spaces turned into underscores and commas dropped.
  const QString name = QStringLiteral("qr_%1").arg(QString::fromLatin1(QTest::currentDataTag())
                                                       .replace(QLatin1Char(' '), QLatin1Char('_'))
                                                       .replace(QLatin1Char(','), QString()));
  QImage picture = card.grab();
  // Level L reads in the drawn format information: modules (0, 8) and (1, 8) are both dark
  // for L only (the level's two bits after the format mask).
  const qreal ratio = picture.devicePixelRatio();
  auto drawnDark = [&](int x, int y) {
    // step is one module's size in logical pixels. The sampled point is the module's centre,
    // scaled by the device pixel ratio to index the grabbed image.
    const qreal step = (QrCodeView::kSide - 2.0 * QrCodeView::kMargin) / modules;
    const QPointF centre(QrCodeView::kMargin + (x + 0.5) * step,
                         QrCodeView::kMargin + (y + 0.5) * step);
    return picture.pixel((centre * ratio).toPoint()) == kDark;
  };
  QVERIFY(drawnDark(0, 8) && drawnDark(1, 8));

  const QString path = picture_test::picturePath(name);
  QVERIFY(picture.save(path));
  QCOMPARE(decode(path), text);
}

void QrCodeViewTest::modulesMeetWithoutGapsOrBlur_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("25 modules") << QStringLiteral("http://192.168.1.23:8080");
  QTest::newRow("61 modules") << QStringLiteral("http://192.168.1.23:8080/") +
                                     QString(275, QLatin1Char('a'));
}

// Every device pixel is either the module colour or the card's white: no blended edges, and a
// pixel lying wholly inside dark modules (even across their border) is dark, so two dark
// neighbours never show a light hairline between them.
void QrCodeViewTest::modulesMeetWithoutGapsOrBlur() {
  QFETCH(QString, text);
  Card card(text);
  const QImage image = card.grab();
  const qreal ratio = image.devicePixelRatio();
  const int n = card.view->moduleCount();
  QVERIFY(n > 0);
  // The image is 190 logical pixels wide, times the ratio, rounded.
  QCOMPARE(image.width(), static_cast<int>(std::lround(190 * ratio)));

  // Module under a logical position, or -1 in the margin.
  auto moduleAt = [n](qreal logical) {
    // Maps a logical coordinate to a module index; anything in the margin on either side gives -1.
    const qreal m =
        (logical - QrCodeView::kMargin) * n / (QrCodeView::kSide - 2 * QrCodeView::kMargin);
    return m < 0 || m >= n ? -1 : static_cast<int>(std::floor(m));
  };
  // Positions outside the symbol count as light.
  auto dark = [&](int mx, int my) { return mx >= 0 && my >= 0 && card.view->isDark(mx, my); };

  int darkPixels = 0;
  for (int py = 0; py < image.height(); ++py) {
    for (int px = 0; px < image.width(); ++px) {
      const QRgb p = image.pixel(px, py);
      QVERIFY2(p == kDark || p == qRgb(255, 255, 255),
               qPrintable(QStringLiteral("blended pixel at (%1, %2)").arg(px).arg(py)));
      // Small slack at the corners of the pixel: edges may round by up to half a pixel.
      const qreal e = 0.5;
      // Each device pixel's extent is widened by half a pixel on each side and converted to
      // logical units, and 1e-6 pulls the ends inward so an exact boundary does not reach the next
      // module. With ratio 2 and px 10 this spans 4.75 to 5.75 logical pixels.
      const int x0 = moduleAt((px - e) / ratio + 1e-6), x1 = moduleAt((px + 1 + e) / ratio - 1e-6);
      const int y0 = moduleAt((py - e) / ratio + 1e-6), y1 = moduleAt((py + 1 + e) / ratio - 1e-6);
      // The modules under the four corners of the widened pixel decide whether it must be dark,
      // must be light, or may be either.
      const bool allDark = dark(x0, y0) && dark(x1, y0) && dark(x0, y1) && dark(x1, y1);
      const bool allLight = !dark(x0, y0) && !dark(x1, y0) && !dark(x0, y1) && !dark(x1, y1);
      if (allDark) {
        QVERIFY2(p == kDark, qPrintable(QStringLiteral("gap at (%1, %2)").arg(px).arg(py)));
      }
      if (allLight) {
        QVERIFY2(p != kDark, qPrintable(QStringLiteral("stray dark at (%1, %2)").arg(px).arg(py)));
      }
      if (p == kDark) {
        ++darkPixels;
      }
    }
  }
  // Keeps an all-white picture from passing the loop.
  QVERIFY(darkPixels > 0);
}

void QrCodeViewTest::changingTheTextRedrawsTheSymbol() {
  Card card(QStringLiteral("http://192.168.1.23:8080"));
  const QImage before = card.grab();
  card.view->setText(QStringLiteral("http://192.168.1.23:8081"));
  const QImage after = card.grab();
  // The two pictures must differ, and the new one must decode to the new text.
  QVERIFY(before != after);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("after.png"));
  QVERIFY(after.save(path));
  QCOMPARE(decode(path), QStringLiteral("http://192.168.1.23:8081"));
}

void QrCodeViewTest::textTooLongForAnySymbolLeavesTheSquareEmpty() {
  // 3000 bytes exceed every symbol's capacity: no modules, and every pixel of the card stays
  // white.
  Card card(QString(3000, QLatin1Char('a')));
  QCOMPARE(card.view->moduleCount(), 0);
  const QImage image = card.grab();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QCOMPARE(image.pixel(x, y), qRgb(255, 255, 255));
    }
  }
}

QTEST_MAIN(QrCodeViewTest)
#include "tst_qr_code_view.moc"
