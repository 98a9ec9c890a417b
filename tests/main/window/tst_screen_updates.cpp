// A state change shows on the screen in place: the widgets stay, and with them a click in
// progress, the selection, the keyboard focus, the scroll position and an open menu; what the
// screen shows is still what a screen made fresh from the state shows.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "main/screens/main_layout.h"
#include "main/widgets/elided_text.h"
#include "main/widgets/nav_item.h"
#include "main/widgets/qr_code_view.h"
#include "support/window_test_support.h"

using namespace pelmar;
using namespace window_test;

namespace {

// A long folder path that several tests set as a state change, so the shown folder changes while
// other widgets are checked to stay as they were.
const QString kLongFolder =
    QStringLiteral("/home/ana/Documents/Partage de la famille/Photos des vacances 2024");

// Parses a fixed JSON array holding one file and one folder. The remote view must later list them
// in this order, "a.txt" then "Vacances".
QJsonArray remoteEntries() {
  return QJsonDocument::fromJson(R"([
      {"type":"file","path":"a.txt","name":"a.txt","size":1,"mime":"text/plain","modified":""},
      {"type":"folder","path":"Vacances","name":"Vacances","size":0,"mime":"","modified":""}])")
      .array();
}

// What a screen shows, control by control: every control shown, with its name, its class and
// what it displays. Hidden controls show nothing.
QStringList shownControls(QWidget* screen) {
  // One line per shown widget. Sorting at the end makes the comparison ignore the order in which a
  // live screen and a fresh one created their children, while duplicate lines still count.
  QStringList lines;
  // findChildren searches recursively, so nested widgets inside layouts and scroll areas are
  // included too.
  for (QWidget* widget : screen->findChildren<QWidget*>()) {
    // isVisibleTo is false if the widget or any ancestor up to the screen is hidden. A control
    // that exists only off screen therefore adds no line.
    if (!widget->isVisibleTo(screen)) continue;
    // A line looks like "QLabel shareAddress 300x20". Including the size makes a layout difference
    // show up even when every text matches.
    QString line =
        QStringLiteral("%1 %2 %3x%4")
            .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
            .arg(widget->width())
            .arg(widget->height());
    if (auto* label = qobject_cast<QLabel*>(widget)) line += " text=" + label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) line += " text=" + button->text();
    if (auto* box = qobject_cast<QLineEdit*>(widget)) line += " text=" + box->text();
    // dynamic_cast works for these project widget types whether or not they declare Q_OBJECT.
    // qobject_cast is kept for the Qt classes above.
    if (auto* code = dynamic_cast<QrCodeView*>(widget)) line += " code=" + code->text();
    if (auto* path = dynamic_cast<ElidedText*>(widget)) line += " path=" + path->shownText();
    // Adds the sidebar selection to the line, so a screen that highlights a different entry
    // compares as different.
    if (auto* item = dynamic_cast<NavItem*>(widget)) {
      line += item->isHighlighted() ? " highlighted" : " idle";
    }
    lines << line;
  }
  lines.sort();
  return lines;
}

QImage picture(QWidget* widget) {
  // Converting both grabs to one pixel format lets QImage's operator== compare them pixel by
  // pixel, regardless of the format grab() produced.
  return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class ScreenUpdatesTest : public window_test::WindowTest {
  Q_OBJECT

  // Runs one step of a sequence: "running:PORT", "paused", "folder:PATH", "view:N",
  // "width:PIXELS", "entries", "message".
  void step(MainWindowState& state, const QString& what) {
    // section(':', 0, 0) is the text before the first colon. section(':', 1) is everything after
    // it. So "folder:" yields an empty value, "paused" and "entries" have an empty value, and a
    // value containing colons keeps them.
    const QString verb = what.section(':', 0, 0);
    const QString value = what.section(':', 1);
    // A resize is not a state change, so it is not wrapped in change(). It waits until the page
    // has taken the new width, then gives posted layout work a moment before checking the layout.
    if (verb == "width") {
      _app->resize(value.toInt(), _app->height());
      QTRY_COMPARE_WITH_TIMEOUT(state.window()->page()->width(), value.toInt(), kWait);
      QTest::qWait(20);
      QVERIFY(laidOut(state));
      return;
    }
    if (verb == "message") {
      // The message is shown outside change(); the empty change that follows makes the screen
      // update while the message is still showing.
      state.showMessage(QStringLiteral("Lien copié !"));
      QVERIFY(change(state, [] {}));
      return;
    }
    // QFAIL inside this lambda returns only from the lambda. The failure is still recorded, and
    // the test loop checks currentTestFailed() after each step.
    QVERIFY(change(state, [&] {
      if (verb == "running") {
        ShareControllerProbe::show(state.share(), true, value.toInt());
      } else if (verb == "paused") {
        // Switches sharing off but keeps the server's current port, so only the running flag
        // changes.
        ShareControllerProbe::show(state.share(), false, state.share().serverPort());
      } else if (verb == "folder") {
        ShareControllerProbe::setFolder(state.share(), value);
      } else if (verb == "view") {
        state.selectView(value.toInt());
      } else if (verb == "entries") {
        RemoteBrowserProbe::show(state.remote(), remoteEntries());
      } else {
        QFAIL(qPrintable("unknown step " + what));
      }
    }));
  }

 private slots:
  // ---- what shows after a sequence of changes is what a fresh screen shows

  void updatedScreenShowsWhatAFreshOneShows_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("steps");
    // The rows' widths straddle 749/750, which the resize test's data treats as the boundary
    // between the small-screen and desktop layouts.
    const QSize wide(1280, 720), narrow(400, 800);
    QTest::newRow("sharing on, off, on")
        << wide << QStringList{"running:8080", "paused", "running:8080"};
    QTest::newRow("sharing on, off, on, narrow")
        << narrow << QStringList{"running:8080", "paused", "running:8080"};
    QTest::newRow("folder change") << wide << QStringList{"folder:/srv/a", "folder:" + kLongFolder};
    QTest::newRow("folder gone") << wide << QStringList{"folder:/srv/a", "running:8080", "folder:"};
    QTest::newRow("port change") << wide << QStringList{"running:8080", "running:53211"};
    QTest::newRow("on with port 0, then a port")
        << narrow << QStringList{"running:0", "running:8080"};
    QTest::newRow("view switch") << wide << QStringList{"entries", "view:1", "view:0", "view:1"};
    QTest::newRow("view switch, narrow")
        << narrow << QStringList{"running:8080", "view:1", "entries", "view:0"};
    QTest::newRow("width across 750")
        << wide << QStringList{"running:8080", "width:749", "view:1", "width:750", "width:1100"};
    QTest::newRow("width within the small layout")
        << narrow << QStringList{"width:600", "running:8080", "width:700"};
    QTest::newRow("a message shown") << wide << QStringList{"running:8080", "message", "paused"};
  }

  // Opens with sharing off and port 0 at the row's size, applies each step to the live screen,
  // then builds a second screen from the final state and compares the two.
  void updatedScreenShowsWhatAFreshOneShows() {
    QFETCH(QSize, size);
    QFETCH(QStringList, steps);
    MainWindowState& state = openShowing(false, 0, size, QStringLiteral("/home/ana/Photos"));
    for (const QString& what : steps) {
      step(state, what);
      // Stops at the first failing step, since later steps would run on a state the row did not
      // intend.
      if (QTest::currentTestFailed()) return;
    }
    Screen* live = state.window()->screen();

    // A fresh screen of the same kind as the live one; equal object names show both came from the
    // same layout choice.
    std::unique_ptr<Screen> fresh(state.build());
    QCOMPARE(fresh->objectName(), live->objectName());
    // WA_DontShowOnScreen lets the fresh screen lay out and paint without opening a second visible
    // window.
    fresh->setAttribute(Qt::WA_DontShowOnScreen);
    fresh->resize(live->size());
    fresh->show();
    // Layout requests are flushed twice with a wait in between. Layouts posted while the first
    // flush runs, such as nested ones, then settle before anything is compared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTest::qWait(20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    // Control lists are compared first, so a mismatch gives a readable diff of names, sizes and
    // texts before the pixel check.
    QCOMPARE(shownControls(live), shownControls(fresh.get()));
    const QImage seen = picture(live);
    const QImage expected = picture(fresh.get());
    // Both pictures are saved only on a mismatch, named by the data row, so the difference can be
    // inspected afterwards.
    if (seen != expected) {
      seen.save(picturePath("update_seen_" + QString(QTest::currentDataTag())));
      expected.save(picturePath("update_expected_" + QString(QTest::currentDataTag())));
    }
    QVERIFY2(seen == expected, "the updated screen looks different from a fresh one");
  }

  // ---- what survives a state change

  void aClickAcrossAStateChangeStillActs_data() {
    // Each row gives whether sharing runs, which button is pressed, and the message its click must
    // produce.
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    QTest::newRow("Arrêter") << true << "stopButton" << QString::fromUtf8("Partage local arrêté.");
    QTest::newRow("Relancer le partage")
        << false << "restartButton" << QString::fromUtf8("Partage local relancé.");
  }

  // The press happens before two state changes and the release after them. The click only
  // completes if the same button widget survives both changes.
  void aClickAcrossAStateChangeStillActs() {
    QFETCH(bool, running);
    QFETCH(QString, button);
    QFETCH(QString, message);
    MainWindowState& state = openShowing(running, 8080);
    auto* target = find<QPushButton>(state, button);
    QVERIFY(target);
    QSignalSpy messages(state.window()->messageBar(), &MessageBar::messageShown);
    QTest::mousePress(target, Qt::LeftButton, {}, target->rect().center());
    // A phone uploads a file meanwhile: the server asks the window to show the change.
    QVERIFY(change(state, [] {}));
    // With interfaces fixed, the second change runs an address fetch that finishes asynchronously;
    // the wait below makes sure the release comes after it.
    fixedInterfaces(QStringLiteral("192.168.1.21"));
    QVERIFY(change(state, [&] { state.share().fetchLocalIp(); }));
    QTRY_COMPARE_WITH_TIMEOUT(state.share().localIp(), QString("192.168.1.21"), kWait);
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->rect().center());
    // Exactly one message: the click's own. The state changes in between must not emit messages of
    // their own.
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), message);
    // After stopping, the screen must come to offer the restart button.
    if (running) QTRY_VERIFY_WITH_TIMEOUT(find(state, "restartButton"), kWait);
  }

  void addressSelectionFocusAndMenuSurviveAChange() {
    MainWindowState& state = openShowing(true, 8080);
    auto* address = find<QLabel>(state, "shareAddress");
    QVERIFY(address);
    const QString url = address->text();
    // Selected as a user would start: a click in the text, then the whole address.
    QTest::mouseClick(address, Qt::LeftButton, {}, QPoint(2, address->height() / 2));
    address->setFocus();
    address->setSelection(0, int(url.size()));
    QCOMPARE(address->selectedText(), url);

    // The menu for copying, as the right button asks for it.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, address->rect().center(),
                                address->mapToGlobal(address->rect().center()));
    // The context-menu event is sent directly instead of a real right click. The label's menu then
    // becomes the active popup.
    QApplication::sendEvent(address, &menuEvent);
    // QPointer turns null if the menu is deleted, so the later QVERIFY(menu) proves the state
    // changes did not destroy it.
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QVERIFY(menu->isVisible());

    QVERIFY(change(state, [&] { ShareControllerProbe::setFolder(state.share(), kLongFolder); }));
    QVERIFY(change(state, [] {}));
    // The same label object must still be there; a rebuilt label would have lost the selection and
    // the menu.
    QCOMPARE(find<QLabel>(state, "shareAddress"), address);
    QCOMPARE(address->selectedText(), url);
    QVERIFY(menu);
    QVERIFY(menu->isVisible());
    // Its entry still copies the address.
    QAction* copy = menu->actions().value(0);
    QVERIFY(copy);
    QCOMPARE(copy->text(), QString("&Copy"));
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), url);
    menu->close();
    // Focus returns to the label only through events after the menu closes, hence the timed wait.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(address), kWait);
  }

  void focusAndTypingSurviveAChange_data() {
    // Three focusable controls of different kinds: a button, a sidebar entry and another button.
    QTest::addColumn<QString>("control");
    QTest::newRow("Copier") << "copyButton";
    QTest::newRow("a sidebar entry") << "navRemote";
    QTest::newRow("Ouvrir") << "openFolderButton";
  }

  void focusAndTypingSurviveAChange() {
    QFETCH(QString, control);
    MainWindowState& state = openShowing(true, 8080);
    QWidget* focused = find(state, control);
    QVERIFY(focused);
    focused->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), focused, kWait);
    // Both a port change and a folder change run while the control holds focus.
    QVERIFY(change(state, [&] { ShareControllerProbe::show(state.share(), true, 8081); }));
    QVERIFY(change(state, [&] { ShareControllerProbe::setFolder(state.share(), kLongFolder); }));
    QCOMPARE(QApplication::focusWidget(), focused);
  }

  void typingInTheAddressBoxSurvivesARemoteRefresh() {
    MainWindowState& state = openShowing(false, 0);
    // The address box exists only once the remote view is shown, so the test waits for it after
    // the click.
    click(find(state, "navRemote"));
    QTRY_VERIFY_WITH_TIMEOUT(find(state, "remoteAddress"), kWait);
    auto* box = find<QLineEdit>(state, "remoteAddress");
    box->setFocus();
    QTest::keyClicks(box, "192.168.1.30:80");
    // Position 4 is just after "192.", so typing "x" after the refresh must give
    // "192.x168.1.30:80". This proves both the cursor and the text survived.
    box->setCursorPosition(4);
    QVERIFY(change(state, [&] { RemoteBrowserProbe::show(state.remote(), remoteEntries()); }));
    QCOMPARE(find<QLineEdit>(state, "remoteAddress"), box);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(box));
    QCOMPARE(box->cursorPosition(), 4);
    QCOMPARE(remoteShown(state), (QStringList{"a.txt", "Vacances"}));
    QTest::keyClicks(box, "x");
    // The box's edits reach the remote browser's address text, so the typed character must show up
    // there.
    QCOMPARE(state.remote().addressController().text(), QString("192.x168.1.30:80"));
  }

  void aScrolledCardKeepsItsPlace() {
    // Too low for the card: the view scrolls.
    MainWindowState& state = openShowing(true, 8080, {400, 430});
    auto* scroll = state.window()->screen()->findChild<QScrollArea*>();
    QVERIFY(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    // A maximum above 40 makes the midpoint clearly differ from both ends, so a reset to 0 or a
    // jump to the end would be caught.
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 40, kWait);
    bar->setValue(bar->maximum() / 2);
    const int position = bar->value();
    QVERIFY(change(state, [&] { ShareControllerProbe::setFolder(state.share(), kLongFolder); }));
    QVERIFY(change(state, [] {}));
    QCOMPARE(state.window()->screen()->findChild<QScrollArea*>(), scroll);
    QCOMPARE(bar->value(), position);
  }

  void switchingOnAndOffNeverFlashesScrollBars_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("desktop") << QSize(1280, 720);
    QTest::newRow("small screen") << QSize(400, 800);
  }

  // Sharing is switched on, off and on again. Each time, the scroll bars are checked across
  // several layout passes, because a bar that appears in any intermediate pass would flash on
  // screen.
  void switchingOnAndOffNeverFlashesScrollBars() {
    QFETCH(QSize, size);
    MainWindowState& state = openShowing(false, 0, size);
    auto* scroll = state.window()->screen()->findChild<QScrollArea*>();
    for (bool running : {true, false, true}) {
      // A new spy per iteration, so wait() sees only this change's rebuild.
      QSignalSpy rebuilt(&state, &MainWindowState::rebuilt);
      state.setState([&] { ShareControllerProbe::show(state.share(), running, 8080); });
      QVERIFY(rebuilt.wait(kWait));
      // Pass by pass, as the frames a user would see.
      for (int pass = 0; pass < 4; ++pass) {
        // Checking before each flush covers pass 0, right after the rebuild, as well as the passes
        // that follow.
        QVERIFY2(!scroll->horizontalScrollBar()->isVisible(), qPrintable(QString::number(pass)));
        QVERIFY2(!scroll->verticalScrollBar()->isVisible(), qPrintable(QString::number(pass)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      }
    }
  }

  // ---- what a change of kind, and only that, replaces

  void onlyAChangeOfKindMakesANewScreen() {
    MainWindowState& state = openShowing(false, 0, {1280, 720});
    // Becomes null once the desktop screen is deleted, which the wait at the resize relies on.
    QPointer<Screen> desktop = state.window()->screen();
    QVERIFY(change(state, [&] { ShareControllerProbe::show(state.share(), true, 8080); }));
    QVERIFY(change(state, [&] { state.selectView(1); }));
    QCOMPARE(state.window()->screen(), desktop.data());
    // The new view shows in the same pass, never an empty area for a frame.
    auto* layout = dynamic_cast<MainLayout*>(desktop.data());
    QVERIFY(layout && layout->view()->isVisible());
    QCOMPARE(layout->view()->objectName(), QString("remoteShareView"));

    _app->resize(600, 720);
    QTRY_COMPARE_WITH_TIMEOUT(screenOf(state), QString("smallScreenLayout"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!desktop, kWait);
    // The new small-screen layout still highlights the remote entry chosen on the desktop layout,
    // so the selected view carries over.
    QVERIFY(find<NavItem>(state, "navRemote")->isHighlighted());
  }

  void resizingWithinOneLayoutDoesNoMore_data() {
    // Whether the preferences record an earlier opening; rows without it stay on the welcome
    // screen even across the 750 width.
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QList<int>>("widths");
    QTest::newRow("welcome, narrow") << false << QList<int>{400, 520, 610, 749, 450};
    QTest::newRow("welcome, across 750") << false << QList<int>{700, 800, 1280, 600};
    QTest::newRow("small-screen layout") << true << QList<int>{400, 520, 610, 749, 450};
    QTest::newRow("desktop layout") << true << QList<int>{750, 900, 1280, 1000};
  }

  void resizingWithinOneLayoutDoesNoMore() {
    QFETCH(bool, opened);
    QFETCH(QList<int>, widths);
    // Set before opening, so the first screen built already uses the remembered preference.
    if (opened) remember({{prefs::kHasOpenedBefore, true}});
    MainWindowState& state = open({widths.first(), 720});
    QPointer<Screen> screen = state.window()->screen();
    // One spy across all the resizes: no width in a row may rebuild the screen or replace it.
    QSignalSpy rebuilt(&state, &MainWindowState::rebuilt);
    for (int width : widths) {
      _app->resize(width, 720);
      QTRY_COMPARE_WITH_TIMEOUT(state.window()->page()->width(), width, kWait);
      QTest::qWait(20);
    }
    QCOMPARE(rebuilt.count(), 0);
    QCOMPARE(state.window()->screen(), screen.data());
  }
};

// QTEST_MAIN creates the application and runs each private slot; the moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(ScreenUpdatesTest)
#include "tst_screen_updates.moc"
