/*
 * Checks buttons made by makeButton and restyled by styleButton by drawing them on a page of a
 * colour that no style uses, then reading back pixels. Page builds the parent widget and sizes the
 * button to its natural width with a 10-pixel margin; grab cuts the button's rectangle out of the
 * rendered page, in device pixels. The data-driven test checks, per style, the cursor, height,
 * icon, bold font, rounded corners, fill colour at rest and under the pointer, and enough
 * foreground-coloured pixels, saving a picture of each state. A second test shows that restyling
 * with an empty icon clears the previous one.
 */
#include "main/style/button_styles.h"

#include <QPalette>
#include <QtTest>

#include "main/style/icons.h"
#include "support/picture_support.h"

using namespace pelmar;
using picture_test::colourDistance;

Q_DECLARE_METATYPE(pelmar::ButtonStyle)

namespace {

const QRgb kBehind = qRgb(0x33, 0x99, 0xFF);  // in no style, so the pill's corners show it

// A button on a plain coloured page, laid out at its natural width.
struct Page {
  QWidget widget;
  QPushButton* button;

  Page(ButtonStyle style, const QString& text, const QString& icon, bool bold) {
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(kBehind));
    widget.setPalette(palette);
    button = makeButton(text, {.style = style, .icon = icon, .bold = bold}, &widget);
    // Polishing first puts the style set by makeButton in effect before adjustSize computes the
    // natural size.
    button->ensurePolished();
    button->adjustSize();
    button->move(10, 10);
    // Leaves 10 logical pixels of page colour on every side of the button.
    widget.resize(button->width() + 20, button->height() + 20);
  }

  // The button as it shows on the page: its own grab would not show what is behind it.
  QImage grab() {
    // RGB32 makes every pixel opaque, so pixel() can be compared directly with qRgb values, whose
    // alpha is 255.
    QImage page = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal r = page.devicePixelRatio();
    const QRect g = button->geometry();
    // The geometry is logical, so it is scaled to device pixels. At ratio 1.5, the button at x =
    // 10 starts at device pixel 15.
    QImage cut = page.copy(QRect(QPoint(std::lround(g.x() * r), std::lround(g.y() * r)),
                                 QSize(std::lround(g.width() * r), std::lround(g.height() * r))));
    cut.setDevicePixelRatio(r);
    return cut;
  }
};

// Counts the pixels whose largest channel difference from colour is at most tolerance; alpha is
// ignored.
int countNear(const QImage& image, QRgb colour, int tolerance) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (colourDistance(image.pixel(x, y), colour) <= tolerance) {
        ++n;
      }
    }
  }
  return n;
}

}  // namespace

class ButtonStylesTest : public QObject {
  Q_OBJECT

 private slots:
  void pillInItsColoursWithAHandCursor_data();
  void pillInItsColoursWithAHandCursor();
  void restylingDropsTheIconWhenNoneIsGiven();
};

void ButtonStylesTest::pillInItsColoursWithAHandCursor_data() {
  QTest::addColumn<ButtonStyle>("style");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("icon");
  QTest::addColumn<bool>("bold");
  QTest::addColumn<QRgb>("background");
  QTest::addColumn<QRgb>("hovered");
  QTest::addColumn<QRgb>("foreground");
  QTest::newRow("primary") << ButtonStyle::Primary << QStringLiteral("Relancer le partage")
                           << icons::play() << true << qRgb(0x14, 0x58, 0x14)
                           << qRgb(0x0E, 0x3F, 0x0E) << qRgb(0xFF, 0xFF, 0xFF);
  QTest::newRow("secondary") << ButtonStyle::Secondary << QStringLiteral("Copier") << icons::copy()
                             << false << qRgb(0xF1, 0xF5, 0xF9) << qRgb(0xE2, 0xE8, 0xF0)
                             << qRgb(0x0F, 0x17, 0x2A);
  QTest::newRow("danger") << ButtonStyle::Danger << QStringLiteral("Arrêter") << icons::stop()
                          << false << qRgb(0xFE, 0xE2, 0xE2) << qRgb(0xFE, 0xCA, 0xCA)
                          << qRgb(0xB9, 0x1C, 0x1C);
}

void ButtonStylesTest::pillInItsColoursWithAHandCursor() {
  QFETCH(ButtonStyle, style);
  QFETCH(QString, text);
  QFETCH(QString, icon);
  QFETCH(bool, bold);
  QFETCH(QRgb, background);
  QFETCH(QRgb, hovered);
  QFETCH(QRgb, foreground);

  Page page(style, text, icon, bold);
  QPushButton* button = page.button;
  QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
  // Every style gives the same fixed height of 40, whatever the text.
  QCOMPARE(button->height(), 40);
  QVERIFY(!button->icon().isNull());
  QCOMPARE(button->font().bold(), bold);
  // Wide enough for its text, with room at both ends.
  QVERIFY(button->width() > button->fontMetrics().horizontalAdvance(text) + 16 + 20);

  const QString tag = QString::fromLatin1(QTest::currentDataTag());
  QImage rest = page.grab();
  QVERIFY(picture_test::savePicture(page.widget.grab(), QStringLiteral("button_") + tag));
  const int w = rest.width(), h = rest.height();
  const qreal r = rest.devicePixelRatio();
  // Round ends: the corners show what is behind, the middle of the edges is the button.
  QCOMPARE(rest.pixel(std::lround(r), std::lround(r)), kBehind);
  QCOMPARE(rest.pixel(w - 1 - std::lround(r), h - 1 - std::lround(r)), kBehind);
  // The fill is checked 2 logical pixels below the top at mid-width, and 3 in from the left at
  // mid-height. These points lie on the straight parts of the edges, where the rounding does not
  // reach.
  QCOMPARE(rest.pixel(w / 2, std::lround(2 * r)), background);
  QCOMPARE(rest.pixel(std::lround(3 * r), h / 2), background);
  // Text and icon are drawn in the foreground colour.
  QVERIFY2(countNear(rest, foreground, 24) > 40, "too little text or icon in its colour");

  // The pointer moves onto the button, as a user's would.
  page.widget.show();
  // The widget has to be shown and exposed before a mouse move can put the button under the
  // pointer.
  QVERIFY(QTest::qWaitForWindowExposed(&page.widget));
  QTest::mouseMove(button, button->rect().center());
  // The hover state arrives through the event loop, so the test polls for up to 10 seconds rather
  // than reading it at once.
  QTRY_VERIFY_WITH_TIMEOUT(button->underMouse(), 10000);
  QImage hover = page.grab();
  QVERIFY(
      picture_test::savePicture(page.widget.grab(), QStringLiteral("button_%1_hovered").arg(tag)));
  // The same sample points as at rest must now show the hovered fill.
  QCOMPARE(hover.pixel(w / 2, std::lround(2 * r)), hovered);
  QCOMPARE(hover.pixel(std::lround(3 * r), h / 2), hovered);
  // Hovering changes the fill only; the corner still shows the page behind.
  QCOMPARE(hover.pixel(std::lround(r), std::lround(r)), kBehind);
  QVERIFY(countNear(hover, foreground, 24) > 40);
}

void ButtonStylesTest::restylingDropsTheIconWhenNoneIsGiven() {
  QPushButton button(QStringLiteral("Ouvrir"));
  // The first styling gives the button an icon, so the second call has one to clear.
  styleButton(&button, {.style = ButtonStyle::Danger, .icon = icons::stop()});
  QVERIFY(!button.icon().isNull());
  // An empty icon field removes the earlier icon instead of keeping it; the hand cursor stays.
  styleButton(&button, {.style = ButtonStyle::Secondary, .icon = {}});
  QVERIFY(button.icon().isNull());
  QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
}

QTEST_MAIN(ButtonStylesTest)
#include "tst_button_styles.moc"
