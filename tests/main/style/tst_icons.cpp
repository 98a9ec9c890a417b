/*
 * Tests buildSvgIcon, svgIcon and the logo loaders. Each icon in kIcons must be a 24-unit line
 * drawing in one colour that stays off the outermost pixels. Its alpha must also match Qt Svg's
 * rendering of the same markup, and extra hand-written markup covers arcs, smooth curves, fill
 * rules and caps. Further tests cover sizing with a device pixel ratio, fitting and centring a
 * non-square drawing, a transparent picture for unreadable markup, and a QIcon from svgIcon
 * drawing at the asked ratio. The logo is loaded from a file, kept after its first read, and
 * replaced by a drawn one when missing or broken; savePictures writes contact sheets.
 */
#include "main/style/svg_icon.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "main/style/icons.h"
#include "main/style/logo.h"
#include "main/style/palette.h"
#include "support/picture_support.h"

using namespace pelmar;
using picture_test::colourDistance;
using picture_test::straightAlpha;

Q_DECLARE_METATYPE(QColor)

namespace {

// Pairs a row tag with the function that returns the icon's markup; the function is called each
// time markup is needed.
struct NamedIcon {
  const char* name;
  QString (*markup)();
};

// Drives both data functions and savePictures, so an icon added here is checked and pictured with
// no other change.
const NamedIcon kIcons[] = {
    {"open-folder", icons::openFolder},
    {"broadcast", icons::broadcast},
    {"folder-edit", icons::folderEdit},
    {"network-folder", icons::networkFolder},
    {"external-link", icons::externalLink},
    {"stop", icons::stop},
    {"play", icons::play},
    {"refresh", icons::refresh},
    {"copy", icons::copy},
    {"folder", icons::folder},
    {"shared-folder", icons::sharedFolder},
    {"send", icons::send},
    {"new-folder", icons::newFolder},
    {"upload", icons::upload},
    {"download", icons::download},
    {"more-vertical", icons::moreVertical},
    {"pencil", icons::pencil},
    {"bin", icons::bin},
    {"chevron-right", icons::chevronRight},
    {"document", icons::document},
    {"picture", icons::picture},
    {"close", icons::close},
};

// Uses the application's ratio, so the pictures are drawn as they would be on the screen the tests
// run on.
qreal screenRatio() {
  return qApp->devicePixelRatio();
}

}  // namespace

class IconsTest : public QObject {
  Q_OBJECT

 private slots:
  void everyIconIsALineDrawingInsideItsCanvas_data();
  void everyIconIsALineDrawingInsideItsCanvas();
  void drawsAsQtSvgDoes_data();
  void drawsAsQtSvgDoes();
  void drawsInTheAskedColourAndSize_data();
  void drawsInTheAskedColourAndSize();
  void fitsAndCentresADrawingThatIsNotSquare();
  void unreadableMarkupGivesAnEmptyPicture();
  void buttonIconIsDrawnAtTheWidgetsPixelRatio();
  void logoAssetIsLoadedAndScaled();
  void logoIsReadFromDiskOncePerProcess();
  void missingOrBrokenLogoFallsBackToTheDrawnOne();
  void savePictures();
};

void IconsTest::everyIconIsALineDrawingInsideItsCanvas_data() {
  QTest::addColumn<QString>("markup");
  for (const NamedIcon& icon : kIcons) {
    QTest::newRow(icon.name) << icon.markup();
  }
}

void IconsTest::everyIconIsALineDrawingInsideItsCanvas() {
  QFETCH(QString, markup);
  QSvgRenderer renderer(markup.toUtf8());
  QVERIFY(renderer.isValid());
  // Each icon must be drawn on a 0 0 24 24 canvas, the same for all of them.
  QCOMPARE(renderer.viewBoxF(), QRectF(0, 0, 24, 24));

  const QColor tint(0x12, 0x34, 0x56);
  // straightAlpha gives non-premultiplied pixels, so the colour channels can be compared with the
  // tint directly.
  QImage image = straightAlpha(buildSvgIcon(markup, tint, 24, screenRatio()));
  const int side = image.width();
  int painted = 0;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      QRgb p = image.pixel(x, y);
      if (qAlpha(p) == 0) {
        continue;
      }
      ++painted;
      // A stroke that runs off the canvas would be cut on the outermost pixels.
      const bool edge = x == 0 || y == 0 || x == side - 1 || y == side - 1;
      QVERIFY2(!edge, qPrintable(QStringLiteral("painted at the edge (%1, %2)").arg(x).arg(y)));
      // Only pixels with alpha of at least 64 are checked for colour: faint anti-aliased pixels
      // lose precision when unpremultiplied.
      if (qAlpha(p) >= 64) {
        QVERIFY2(colourDistance(p, tint.rgb()) <= 4,
                 qPrintable(QStringLiteral("pixel %1 at (%2, %3)")
                                .arg(QColor::fromRgba(p).name(QColor::HexArgb))
                                .arg(x)
                                .arg(y)));
      }
    }
  }
  // Strokes only: a visible drawing, far from a filled canvas.
  QVERIFY(painted > side * side / 20);
  // At ratio 1 the side is 24, so painted must be above 28 (576 / 20) and below 288 (576 / 2)
  // pixels.
  QVERIFY(painted < side * side / 2);
}

void IconsTest::drawsAsQtSvgDoes_data() {
  QTest::addColumn<QString>("markup");
  for (const NamedIcon& icon : kIcons) {
    QTest::newRow(icon.name) << icon.markup();
  }
  // Wraps the given shapes in a 40 by 40 viewBox, which is scaled to the 96-pixel side like the
  // icons are.
  const auto drawing = [](const char* shapes) {
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 40 40\">%1</svg>")
        .arg(QLatin1String(shapes));
  };
  // The path syntax and shapes that hand-written markup uses, beyond the icons'.
  QTest::newRow("arcs of every flag and a turned ellipse") << drawing(
      "<path fill=\"none\" stroke=\"#000\" stroke-width=\"2\" d=\"M5 20a10 5 30 1 0 "
      "15-10A8 8 0 0 1 35 20a4 9-45 0,1-6 9a3 3 0 1 1-10 0\"/>");
  // In "015", the flags read as 0 and 1 and the number as 5. "10-2" likewise gives flags 1 and 0,
  // then -2, so the parser must split flags without separators.
  QTest::newRow("arc flags touching their numbers")
      << drawing("<path fill=\"none\" stroke=\"#000\" d=\"M5 5a10 10 0 015 5 3 3 0 10-2 6\"/>");
  // The ends are 30 apart but the radii are 2. SVG scales such radii up until the arc fits, and
  // the drawing must do the same.
  QTest::newRow("radii too small to join the ends") << drawing(
      "<path fill=\"none\" stroke=\"#000\" stroke-width=\"3\" d=\"M5 20A2 2 0 0 0 35 20\"/>");
  // Covers S and T reflecting the previous control point, the h, v and l forms, and numbers in
  // exponent form such as 2e0.
  QTest::newRow("smooth curves and relative lines") << drawing(
      "<path fill=\"none\" stroke=\"#000\" stroke-width=\"2\" stroke-linejoin=\"bevel\" "
      "d=\"M2 30C8 2 14 2 20 20S32 38 38 10M2 36q5-10 10 0t10 0T32 36M4 4h10v5H4l3 3 "
      "2e0-2.5e0z\"/>");
  QTest::newRow("filled shapes, even-odd") << drawing(
      "<path fill-rule=\"evenodd\" d=\"M2 2h20v20H2zM7 7h10v10H7z\"/>"
      "<polygon points=\"25,2 38,2 31,14\"/><ellipse cx=\"30\" cy=\"30\" rx=\"8\" ry=\"4\"/>"
      "<rect x=\"2\" y=\"26\" width=\"16\" height=\"12\" rx=\"4\"/>");
  QTest::newRow("lines and caps") << drawing(
      "<g stroke=\"#000\" stroke-width=\"4\" fill=\"none\"><line x1=\"5\" y1=\"5\" x2=\"35\" "
      "y2=\"5\" stroke-linecap=\"square\"/><polyline points=\"5 15 20 30 35 15\" "
      "stroke-linejoin=\"miter\"/></g>");
}

// The icons are drawn without Qt Svg, which Windows builds go without: the picture must match
// what Qt Svg makes of the same markup.
void IconsTest::drawsAsQtSvgDoes() {
  QFETCH(QString, markup);
  // Both renderings are made at 96 pixels and ratio 1, so they can be compared pixel by pixel.
  constexpr int kSide = 96;
  QImage expected(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  expected.fill(Qt::transparent);
  {
    QSvgRenderer renderer(markup.toUtf8());
    QVERIFY(renderer.isValid());
    // The painter ends with this block, which finishes the reference drawing before its pixels are
    // read.
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, kSide, kSide));
  }
  const QImage drawn = buildSvgIcon(markup, Qt::black, kSide, 1.0)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QCOMPARE(drawn.size(), expected.size());
  qint64 inked = 0;
  qint64 difference = 0;
  int worst = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // Both drawings are black, so alpha alone tells how much ink each pixel carries.
      const int a = qAlpha(expected.pixel(x, y));
      const int b = qAlpha(drawn.pixel(x, y));
      inked += a;
      difference += std::abs(a - b);
      worst = std::max(worst, std::abs(a - b));
    }
  }
  // inked is the total alpha of the reference. The sum of differences must stay under 3 percent of
  // it: with 100000 inked, under 3000.
  QVERIFY(inked > 0);
  // Anti-aliasing differs by a little along the edges, never by a missing or extra stroke.
  QVERIFY2(difference * 100 < inked * 3,
           qPrintable(QStringLiteral("%1 of %2 differ").arg(difference).arg(inked)));
  // No single pixel may differ by 160 or more out of 255, which a stroke that was missing or added
  // would exceed.
  QVERIFY2(worst < 160, qPrintable(QStringLiteral("worst pixel %1").arg(worst)));
}

void IconsTest::drawsInTheAskedColourAndSize_data() {
  QTest::addColumn<QColor>("colour");
  QTest::addColumn<int>("size");
  QTest::addColumn<qreal>("ratio");
  QTest::newRow("red 16") << QColor(0xDC, 0x26, 0x26) << 16 << 1.0;
  QTest::newRow("white 20 on a double-density screen") << QColor(Qt::white) << 20 << 2.0;
  QTest::newRow("grey 54 at 1.5") << QColor(0x94, 0xA3, 0xB8) << 54 << 1.5;
  QTest::newRow("half-transparent green 24") << QColor(0x14, 0x58, 0x14, 128) << 24 << 1.0;
}

void IconsTest::drawsInTheAskedColourAndSize() {
  QFETCH(QColor, colour);
  QFETCH(int, size);
  QFETCH(qreal, ratio);
  QPixmap pixmap = buildSvgIcon(icons::stop(), colour, size, ratio);
  // The device side is size times ratio, rounded: 20 at 2.0 gives 40, and 54 at 1.5 gives 81.
  const int device = static_cast<int>(std::lround(size * ratio));
  QCOMPARE(pixmap.size(), QSize(device, device));
  QCOMPARE(pixmap.devicePixelRatio(), ratio);
  QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(size, size));

  // The stop icon's square runs from 5 to 19 units with a 2-unit stroke: the middle of its
  // left side is fully covered, its centre is empty.
  QImage image = straightAlpha(pixmap);
  const qreal unit = device / 24.0;
  // At size 16 and ratio 1, unit is 0.667. x is int(3.33), so 3, and y is 8. The stroke covers 4
  // to 6 units, that is 2.67 to 4 pixels, so pixel 3 lies fully inside it.
  QRgb side = image.pixel(static_cast<int>(5 * unit), device / 2);
  // Full coverage keeps the colour's own alpha, so 128 for the half-transparent green row.
  QCOMPARE(qAlpha(side), colour.alpha());
  QVERIFY(colourDistance(side, colour.rgb()) <= 2);
  QCOMPARE(qAlpha(image.pixel(device / 2, device / 2)), 0);
  // The outer corner lies outside the drawing and must stay transparent.
  QCOMPARE(qAlpha(image.pixel(1, 1)), 0);
}

void IconsTest::fitsAndCentresADrawingThatIsNotSquare() {
  // A filled 48 by 24 box scaled into 24 by 24 becomes 24 by 12, centred vertically.
  const QString wide = QStringLiteral(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 48 24\">"
      "<rect x=\"0\" y=\"0\" width=\"48\" height=\"24\" fill=\"#000\"/></svg>");
  QImage image = straightAlpha(buildSvgIcon(wide, Qt::blue, 24, 1.0));
  QCOMPARE(image.size(), QSize(24, 24));
  for (int x = 0; x < 24; ++x) {
    // The 24 by 12 box covers rows 6 to 17, so rows 2 and 21 are empty, and row 12 is fully
    // painted in opaque blue.
    QCOMPARE(qAlpha(image.pixel(x, 2)), 0);
    QCOMPARE(image.pixel(x, 12), qRgb(0, 0, 255));
    QCOMPARE(qAlpha(image.pixel(x, 21)), 0);
  }
  // Rows 6 and 17 are the first and last painted rows; rows 5 and 18 stay empty, so the box is
  // exactly centred.
  QCOMPARE(qAlpha(image.pixel(12, 6)), 255);
  QCOMPARE(qAlpha(image.pixel(12, 17)), 255);
  QCOMPARE(qAlpha(image.pixel(12, 5)), 0);
  QCOMPARE(qAlpha(image.pixel(12, 18)), 0);
}

void IconsTest::unreadableMarkupGivesAnEmptyPicture() {
  // Covers empty markup, a tag that is cut short, and plain text. Each still gives a 20 by 20
  // picture with every pixel transparent.
  for (const QString& markup :
       {QString(), QStringLiteral("<svg"), QStringLiteral("not a drawing")}) {
    QImage image = straightAlpha(buildSvgIcon(markup, Qt::red, 20, 1.0));
    QCOMPARE(image.size(), QSize(20, 20));
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) {
        QCOMPARE(qAlpha(image.pixel(x, y)), 0);
      }
    }
  }
}

void IconsTest::buttonIconIsDrawnAtTheWidgetsPixelRatio() {
  // A sharp icon is drawn at the device size, not an upscaled small one.
  QIcon icon = svgIcon(icons::play(), Qt::red);
  for (qreal ratio : {1.0, 1.5, 2.0, 3.0}) {
    // Asks the icon for its pixmap at an explicit ratio. It must be identical to a direct build at
    // that ratio, not a scaled copy of a smaller one.
    QPixmap fromIcon = icon.pixmap(QSize(18, 18), ratio);
    QPixmap direct = buildSvgIcon(icons::play(), Qt::red, 18, ratio);
    QCOMPARE(fromIcon.size(), direct.size());
    QCOMPARE(fromIcon.devicePixelRatio(), ratio);
    QCOMPARE(fromIcon.toImage().convertToFormat(QImage::Format_ARGB32),
             direct.toImage().convertToFormat(QImage::Format_ARGB32));
  }
}

void IconsTest::logoAssetIsLoadedAndScaled() {
  const qreal ratio = screenRatio();
  for (int size : {76, 28}) {
    QPixmap logo = loadLogo(QStringLiteral(PELMAR_LOGO_ASSET), size, ratio);
    QVERIFY(!logo.isNull());
    QCOMPARE(logo.deviceIndependentSize(), QSizeF(size, size));
    QImage image = straightAlpha(logo);
    // Rounded corners, a green body and a white plane in the middle.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    // A tenth in from the left at mid-height must be opaque and clearly green. The point at 40
    // percent across and 45 percent down must be pure white.
    QRgb body = image.pixel(image.width() / 10, image.height() / 2);
    QCOMPARE(qAlpha(body), 255);
    QVERIFY(qGreen(body) > 2 * qRed(body) && qGreen(body) > 2 * qBlue(body));
    QCOMPARE(image.pixel(image.width() * 4 / 10, image.height() * 45 / 100), qRgb(255, 255, 255));
  }
  // With a readable file, welcomeLogo gives exactly what loadLogo gives.
  QCOMPARE(welcomeLogo(QStringLiteral(PELMAR_LOGO_ASSET), 76, 1.0).toImage(),
           loadLogo(QStringLiteral(PELMAR_LOGO_ASSET), 76, 1.0).toImage());
}

void IconsTest::logoIsReadFromDiskOncePerProcess() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString copy = dir.filePath(QStringLiteral("logo.png"));
  QVERIFY(QFile::copy(QStringLiteral(PELMAR_LOGO_ASSET), copy));
  // The first load reads the copy. Once the file is deleted, the same image still comes back, and
  // sidebarLogo at another size and ratio still gets one.
  const QImage first = loadLogo(copy, 76, 1.0).toImage();
  QVERIFY(!first.isNull());
  // Gone from the disk: every later screen still has it, at any size.
  QVERIFY(QFile::remove(copy));
  QCOMPARE(loadLogo(copy, 76, 1.0).toImage(), first);
  QVERIFY(!sidebarLogo(copy, 28, 2.0).isNull());
}

void IconsTest::missingOrBrokenLogoFallsBackToTheDrawnOne() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString broken = dir.filePath(QStringLiteral("logo.png"));
  {
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file exists but its bytes are no image, unlike the missing.png path, which is never
    // created.
    file.write("this is no picture");
  }
  const qreal ratio = screenRatio();
  const QRgb green = colors::kThemeGreen;
  for (const QString& path : {dir.filePath(QStringLiteral("missing.png")), broken}) {
    // loadLogo gives a null pixmap for both paths; welcomeLogo and sidebarLogo then draw a
    // fallback instead.
    QVERIFY(loadLogo(path, 76, ratio).isNull());

    QPixmap welcome = welcomeLogo(path, 76, ratio);
    QCOMPARE(welcome.deviceIndependentSize(), QSizeF(76, 76));
    QImage image = straightAlpha(welcome);
    const int side = image.width();
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(image.pixel(side / 20, side / 2), green);
    // The plane is white and sits in the middle, within its 36-pixel box.
    int white = 0, whiteOutsideBox = 0;
    // A box of 36 logical pixels, centred. At ratio 2 the side is 152, so the box spans 40 to 112
    // on both axes.
    const QRectF box(side / 2.0 - 18 * ratio, side / 2.0 - 18 * ratio, 36 * ratio, 36 * ratio);
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        if (colourDistance(image.pixel(x, y), qRgb(255, 255, 255)) <= 8) {
          ++white;
          // The pixel's centre decides whether it lies in the box, so pixels straddling its border
          // are judged fairly.
          if (!box.contains(x + 0.5, y + 0.5)) {
            ++whiteOutsideBox;
          }
        }
      }
    }
    // More than 40 logical pixels of white, scaled by area: at ratio 2 that is more than 160
    // device pixels.
    QVERIFY(white > static_cast<int>(40 * ratio * ratio));
    QCOMPARE(whiteOutsideBox, 0);

    QImage sidebar = straightAlpha(sidebarLogo(path, 28, ratio));
    QCOMPARE(sidebar.size(), QSize(std::lround(28 * ratio), std::lround(28 * ratio)));
    // The sidebar fallback is exactly the sharedFolder icon in the theme green, at the same size
    // and ratio.
    QCOMPARE(sidebar, straightAlpha(
                          buildSvgIcon(icons::sharedFolder(), QColor::fromRgba(green), 28, ratio)));
  }
}

void IconsTest::savePictures() {
  const qreal ratio = screenRatio();
  const int cell = 40;
  const int count = static_cast<int>(std::size(kIcons));
  // Each icon at 24 in near black and at 20 in the theme green, on white, as they appear.
  QPixmap sheet(QSize(cell * count, cell * 2) * ratio);
  sheet.setDevicePixelRatio(ratio);
  sheet.fill(Qt::white);
  {
    QPainter painter(&sheet);
    for (int i = 0; i < count; ++i) {
      painter.drawPixmap(
          i * cell + 8, 8,
          buildSvgIcon(kIcons[i].markup(), QColor::fromRgba(colors::kNearBlack), 24));
      painter.drawPixmap(
          i * cell + 10, cell + 10,
          buildSvgIcon(kIcons[i].markup(), QColor::fromRgba(colors::kThemeGreen), 20));
    }
  }
  QVERIFY(picture_test::savePicture(sheet, QStringLiteral("icons")));

  QPixmap logos(QSize(300, 100) * ratio);
  logos.setDevicePixelRatio(ratio);
  logos.fill(Qt::white);
  {
    QPainter painter(&logos);
    const QString asset = QStringLiteral(PELMAR_LOGO_ASSET);
    painter.drawPixmap(12, 12, welcomeLogo(asset));
    painter.drawPixmap(100, 36, sidebarLogo(asset));
    // An empty path draws the fallback logos beside the ones loaded from the asset, for
    // comparison.
    painter.drawPixmap(140, 12, welcomeLogo(QString()));
    painter.drawPixmap(228, 36, sidebarLogo(QString()));
  }
  QVERIFY(picture_test::savePicture(logos, QStringLiteral("logos")));
}

QTEST_MAIN(IconsTest)
#include "tst_icons.moc"
