// The remote share view inside the window, against real share servers on loopback: what it
// shows in each state, the rows and their actions, the dialogs, uploads, and two copies of the
// application, one sharing and one browsing.
#include <QCryptographicHash>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>

#include "main/remote/image_viewer.h"
#include "main/remote/live_channel.h"
#include "main/remote/remote_share_client.h"
#include "main/remote/remote_thumbnails.h"
#include "main/window/modal_overlay.h"
#include "server/local_server.h"
#include "support/window_test_support.h"

using namespace pelmar;
using namespace window_test;

namespace {

// Error text expected when the listing cannot reach the server at all; errorsAndLoading compares
// the remoteError label with it.
const QString kUnreachable =
    QStringLiteral("Impossible de joindre le serveur distant. Vérifiez l'adresse IP.");

// Creates the parent folders first, so nested paths such as "docs/b.txt" work. A failed QVERIFY
// here records the failure and returns from this helper only.
void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// Encodes a solid-colour image of the given size as PNG bytes in memory, ready to write as a file.
QByteArray pngOf(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// SHA-256 of the whole file, read through the QIODevice overload. A file that cannot be opened
// gives an empty array.
QByteArray fileHash(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result();
}

// A loopback HTTP listener that counts requests and answers each with `answer` (nothing: it
// stays silent).
class Listener : public QObject {
 public:
  // Maps the raw request bytes to the reply to write. When unset, or when it returns empty,
  // nothing is written and the client is left waiting; that is how a silent server is made.
  std::function<QByteArray(const QByteArray&)> answer;
  // Every chunk read, in order. A request that arrives across several reads is stored as several
  // entries.
  QList<QByteArray> requests;

  Listener() {
    // Listens on any free loopback port; address() reads the port back.
    _server.listen(QHostAddress::LocalHost);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          const QByteArray request = socket->readAll();
          // Recorded before answering, so count() also sees requests that got no reply.
          requests << request;
          const QByteArray reply = answer ? answer(request) : QByteArray();
          if (!reply.isEmpty()) socket->write(reply);
        });
      }
    });
  }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(_server.serverPort()); }
  // Counts recorded chunks beginning with `start`, for example "GET /api/files " for listing
  // requests.
  int count(const QByteArray& start) const {
    return static_cast<int>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const QByteArray& r) { return r.startsWith(start); }));
  }
  // Builds a complete HTTP/1.1 response with a JSON content type and exact content-length;
  // `status` is a line such as "404 Not Found".
  static QByteArray reply(const QByteArray& status, const QByteArray& body) {
    return "HTTP/1.1 " + status + "\r\ncontent-type: application/json\r\ncontent-length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
  }

 private:
  QTcpServer _server;
};

}  // namespace

// Drives the remote share view through the real window. _shared and _server hold the current
// share, and each startShare replaces both.
class RemoteViewTest : public WindowTest {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> _shared;
  // Held by pointer so a test can drop it mid-test: uploads resets it so the remote machine goes
  // away.
  std::shared_ptr<LocalServer> _server;
  // Port returned by start(), used by address() for the loopback address typed into the view.
  int _port = 0;
  // Window size requested by `pictures`; snap checks that the application still has exactly this
  // size.
  QSize _asked;

  QString sharedFile(const QString& relative) const { return _shared->filePath(relative); }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(_port); }

  // A share with a folder, a text file, a picture and a file that only claims to be one.
  void startShare() {
    // The old server goes first, before the old temporary folder it serves is deleted by the next
    // assignment.
    _server.reset();
    _shared = std::make_unique<QTemporaryDir>();
    writeFile(sharedFile("docs/b.txt"), "b");
    // 1536 bytes is 1.5 × 1024, shown as "1.5 Ko" in browsingAShare.
    writeFile(sharedFile("notes.txt"), QByteArray(1536, 'n'));
    writeFile(sharedFile("pic.png"), pngOf({120, 80}, QColor(0x3b, 0x82, 0xf6)));
    // A .png name over text bytes gives the Broken thumbnail and the failed preview.
    writeFile(sharedFile("broken.png"), "not a picture");
    // PNG content under a .JPG name with a space and accents exercises percent encoding in
    // download addresses.
    writeFile(sharedFile("photo été.JPG"), pngOf({60, 90}, QColor(0xf5, 0x9e, 0x0b)));
    _server = std::make_shared<LocalServer>(_shared->path().toStdString(), [] {});
    _port = _server->start();
  }

  // The window on the remote share view.
  MainWindowState& openRemote(QSize size = {1280, 720}) {
    // Selecting view 1 inside `change` leaves the window showing the remote share view before any
    // lookup.
    MainWindowState& state = openShowing(false, 0, size);
    change(state, [&] { state.selectView(1); });
    return state;
  }

  // Null when the view is not in the window, which rowOf handles.
  static RemoteShareView* viewOf(const MainWindowState& state) {
    return find<RemoteShareView>(state, QStringLiteral("remoteShareView"));
  }

  // Types the address and explores with the button; waits until the listing is applied.
  static bool explore(MainWindowState& state, const QString& address) {
    // explore: selectAll makes the typed address replace whatever the box held.
    auto* box = find<QLineEdit>(state, "remoteAddress");
    if (!box) return false;
    box->selectAll();
    QTest::keyClicks(box, address);
    // The spy exists before the click so no rebuild is missed. Requiring two rebuilds means a
    // state that was already not loading cannot end the wait before the new listing arrives.
    QSignalSpy rebuilt(&state, &MainWindowState::rebuilt);
    click(find(state, "exploreButton"));
    // False on timeout or when layout does not settle, so callers wrap it in QVERIFY.
    return QTest::qWaitFor([&] { return !state.remote().isLoading() && rebuilt.count() >= 2; },
                           kWait) &&
           laidOut(state);
  }

  // An invalid index when there is no view or rowOfPath returns a negative row for an unknown
  // path.
  static QModelIndex rowOf(const MainWindowState& state, const QString& path) {
    RemoteShareView* view = viewOf(state);
    const int row = view ? view->model()->rowOfPath(path) : -1;
    return row < 0 ? QModelIndex() : view->model()->index(row);
  }

  // Clicks a part of the row of `path` (scrolled into view first).
  static void clickRow(const MainWindowState& state, const QString& path,
                       RemoteListView::Part part = RemoteListView::Part::Row) {
    // clickRow fails the test with the missing path named when there is no such row.
    const QModelIndex index = rowOf(state, path);
    QVERIFY2(index.isValid(), qPrintable("no row " + path));
    RemoteListView* list = viewOf(state)->list();
    list->scrollTo(index);
    const QRect row = list->visualRect(index);
    // Folder rows place their menu differently, so the kind is read before menuRect is computed.
    const bool folder =
        index.data(RemoteFolderModel::KindRole).toInt() == RemoteFolderModel::Folder;
    QPoint at = row.center();
    // Download and Menu aim at the centres of their own rectangles; Row aims at the row's centre.
    if (part == RemoteListView::Part::Download) at = RemoteListView::downloadRect(row).center();
    if (part == RemoteListView::Part::Menu) at = RemoteListView::menuRect(row, folder).center();
    // Hit-testing first means a layout that moves a part fails here, rather than clicking
    // something else.
    QCOMPARE(list->partAt(at), part);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  }

  // The first visible overlay; hidden ones are skipped, so null means no dialog is on screen.
  static ModalOverlay* dialogOf(const MainWindowState& state) {
    for (ModalOverlay* overlay : state.window()->findChildren<ModalOverlay*>()) {
      if (overlay->isVisible()) return overlay;
    }
    return nullptr;
  }

  // Opens the row's menu and picks an entry of it.
  static void chooseInMenu(const MainWindowState& state, const QString& path,
                           const QString& entry) {
    // chooseInMenu: opens the row's menu by clicking its menu part, then looks for the menu among
    // the view's children.
    clickRow(state, path, RemoteListView::Part::Menu);
    QMenu* menu = nullptr;
    // Returns the visible "remoteRowMenu" among the view's children, or null while none is shown.
    const auto shownMenu = [&] {
      for (QMenu* candidate : viewOf(state)->findChildren<QMenu*>("remoteRowMenu")) {
        if (candidate->isVisible()) return candidate;
      }
      return static_cast<QMenu*>(nullptr);
    };
    // Waits for the menu, clicks the entry button found by object name, then waits for the dialog
    // it opens.
    QTRY_VERIFY_WITH_TIMEOUT((menu = shownMenu()), kWait);
    auto* button = menu->findChild<QPushButton*>(entry);
    QVERIFY(button);
    button->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(state), kWait);
  }

  // Flattens the trail into text. Chevrons become ">", the current link is wrapped in brackets and
  // labels in asterisks: "[Racine]" at the root, "Racine > *docs*" inside docs.
  static QString crumbs(const MainWindowState& state) {
    QStringList parts;
    auto* trail = find(state, "breadcrumbTrail");
    for (QWidget* widget : trail->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (widget->objectName() == "breadcrumbChevron") {
        parts << ">";
      } else if (auto* link = qobject_cast<QPushButton*>(widget)) {
        parts << (link->property("current").toBool() ? "[" + link->text() + "]" : link->text());
      } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        parts << "*" + label->text() + "*";
      }
    }
    return parts.join(' ');
  }

  void snap(const MainWindowState& state, const QString& name) {
    // Layout is settled, and a short pause lets painting catch up before the window is grabbed.
    laidOut(state);
    QTest::qWait(50);
    const QSize size = state.window()->size();
    // Nothing in the view may widen the window beyond what it was given.
    QCOMPARE(_app->size(), _asked);
    // A dialog's card lies inside the window.
    if (ModalOverlay* dialog = dialogOf(state)) {
      // The card must be taller than 40 px and lie wholly inside the overlay, or the picture's
      // name is reported.
      const QRect card = dialog->content()->geometry();
      QVERIFY2(card.height() > 40 && dialog->rect().contains(card), qPrintable(name));
    }
    // Saves to a name like remote_listed_400x800, using the window's current size.
    QVERIFY(state.window()->window()->grab().save(picturePath(
        QStringLiteral("remote_%1_%2x%3").arg(name).arg(size.width()).arg(size.height()))));
  }

 private slots:
  // Exploring a real share: the rows of the root in the server's order, each with its picture;
  // folders open in place, the trail leads back, pictures preview, files download.
  void browsingAShare() {
    startShare();
    MainWindowState& state = openRemote();
    // Before exploring, only the prompt shows and there is no tool row.
    QCOMPARE(remoteShown(state), QStringList{RemoteShareView::kEnterAddress});
    QVERIFY(!find(state, "remoteToolRow"));
    // A trailing "//" after the address still reaches the share's root.
    QVERIFY(explore(state, address() + "//"));
    QCOMPARE(remoteShown(state),
             (QStringList{"docs", "broken.png", "notes.txt", "photo été.JPG", "pic.png"}));
    QVERIFY(find(state, "remoteToolRow"));
    QCOMPARE(crumbs(state), QString("[Racine]"));

    // Thumbnails: decoded for pictures, the grey icon for one that does not decode.
    ThumbnailLoader* thumbnails = viewOf(state)->list()->thumbnails();
    // Reads a row's thumbnail status through the same key and preview address the list uses.
    // Returns -1 when a pixmap exists but is not kPictureSide scaled by the device pixel ratio; a
    // ratio of 2 doubles the expected side.
    const auto status = [&](const QString& path) {
      ThumbnailLoader::Status s{};
      const QModelIndex index = rowOf(state, path);
      const QPixmap* picture =
          thumbnails->picture(viewOf(state)->list()->thumbnailKey(index),
                              QUrl(viewOf(state)->list()->previewAddress(index)), &s);
      if (picture) {
        const int side = qRound(RemoteListView::kPictureSide * state.window()->devicePixelRatioF());
        if (picture->width() != side || picture->height() != side) return -1;
      }
      return static_cast<int>(s);
    };
    QTRY_COMPARE_WITH_TIMEOUT(status("pic.png"), int(ThumbnailLoader::Status::Ready), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(status("photo été.JPG"), int(ThumbnailLoader::Status::Ready), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(status("broken.png"), int(ThumbnailLoader::Status::Broken), kWait);
    // 1536 bytes is shown as "1.5 Ko".
    QCOMPARE(rowOf(state, "notes.txt").data(RemoteFolderModel::SizeTextRole).toString(),
             QString("1.5 Ko"));

    // Download: the address with the path encoded as a URI component.
    clickRow(state, "photo été.JPG", RemoteListView::Part::Download);
    // The launcher double records the address instead of opening it; exactly one launch is
    // expected.
    QCOMPARE(_doubles->launcher->launched.size(), 1);
    // The space becomes %20 and é becomes %C3%A9, and download addresses carry no inline=true.
    QCOMPARE(_doubles->launcher->launched[0].toString(QUrl::FullyEncoded),
             "http://" + address() + "/api/download?path=photo%20%C3%A9t%C3%A9.JPG");
    QVERIFY(!dialogOf(state));

    // A folder opens in place; its trail leads back to the root.
    clickRow(state, "docs");
    // Opening a folder replaces the rows in place and moves the browser's path to "docs".
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state), QStringList{"b.txt"}, kWait);
    QCOMPARE(state.remote().path(), QString("docs"));
    QCOMPARE(crumbs(state), QString("Racine > *docs*"));
    // Inside a folder the slash in the path is encoded as %2F.
    clickRow(state, "docs/b.txt", RemoteListView::Part::Download);
    QCOMPARE(_doubles->launcher->launched.last().toString(QUrl::FullyEncoded),
             "http://" + address() + "/api/download?path=docs%2Fb.txt");
    clickRow(state, "docs/b.txt");  // a plain file: nothing happens
    QTest::qWait(50);
    QVERIFY(!dialogOf(state));
    // The root link brings back all five root rows.
    click(find(state, "breadcrumbRoot"));
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state).size(), 5, kWait);

    // Pictures open the preview; one that does not decode says so there.
    clickRow(state, "pic.png");
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(state), kWait);
    QCOMPARE(dialogOf(state)->objectName(), QString("previewDialog"));
    auto* viewer = dialogOf(state)->findChild<ImageViewer*>();
    QTRY_VERIFY_WITH_TIMEOUT(viewer->hasImage(), kWait);
    QCOMPARE(dialogOf(state)->findChild<QLabel*>("previewName")->text(), QString("pic.png"));
    // Exactly one overlay exists, so the preview does not stack over another dialog.
    QCOMPARE(state.window()->findChildren<ModalOverlay*>().size(), 1);
    // Once the image is shown, the spinner is hidden.
    QVERIFY(!dialogOf(state)->findChild<QWidget*>("previewSpinner")->isVisible());
    // Zoom by the wheel around the pointer, bounded.
    const qreal fit = viewer->scale();
    // A delta of 120 × 20 is twenty wheel notches, enough to reach the upper bound. The scale must
    // grow yet stay at most max(fit × 8, 4).
    QWheelEvent wheel(viewer->rect().center(), viewer->mapToGlobal(viewer->rect().center()), {},
                      {0, 120 * 20}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewer, &wheel);
    QVERIFY(viewer->scale() > fit);
    QVERIFY(viewer->scale() <= std::max(fit * 8, 4.0));
    click(dialogOf(state)->findChild<QPushButton*>("previewClose"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialogOf(state), kWait);

    clickRow(state, "broken.png");
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(state), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(state)->findChild<QLabel*>("previewError")->isVisible(),
                             kWait);
    QCOMPARE(dialogOf(state)->findChild<QLabel*>("previewError")->text(),
             QString("Impossible d'afficher l'aperçu."));
    // A click outside the picture closes it.
    QTest::mouseClick(dialogOf(state)->findChild<ImageViewer*>(), Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY_WITH_TIMEOUT(!dialogOf(state), kWait);
  }

  // What the panel holds for each state of the browser.
  void panelStates_data() {
    QTest::addColumn<QString>("entries");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("toolRow");
    // Three entries: a folder, a file inside it and a root picture. The rows expected at root are
    // "docs" and "pic.png".
    const QString tree = R"([{"type":"folder","path":"docs","name":"docs"},
                             {"type":"file","path":"docs/b.txt","name":"b.txt","size":3},
                             {"type":"file","path":"pic.png","name":"pic.png"}])";
    // An empty listing while loading shows the connecting text, with no tool row.
    QTest::newRow("nothing yet, loading")
        << "[]"
        << "" << true << QStringList{"Connexion au partage..."} << false;
    // An empty listing when not loading shows the prompt, as before any address.
    QTest::newRow("empty share") << "[]"
                                 << "" << false
                                 << QStringList{"Entrez une adresse et cliquez sur Explorer"}
                                 << false;
    QTest::newRow("root") << tree << "" << false << QStringList{"docs", "pic.png"} << true;
    QTest::newRow("a folder") << tree << "docs" << false << QStringList{"b.txt"} << true;
    // A refresh in flight keeps the rows already shown.
    QTest::newRow("refresh in flight keeps the rows")
        << tree << "" << true << QStringList{"docs", "pic.png"} << true;
    // A path absent from the listing shows the empty-folder text, yet the trail is still built
    // from the path.
    QTest::newRow("folder not in the listing")
        << tree << "gone/away" << false << QStringList{"Ce dossier est vide."} << true;
    // Rows follow listing order, not alphabetical. "z.txt" has no name field yet still shows under
    // its path's last part.
    QTest::newRow("listing order, not sorted")
        << R"([{"type":"file","path":"z.txt"},{"type":"file","path":"a.txt","name":"a.txt"},
               {"type":"folder","path":"m","name":"m"}])"
        << "" << false << QStringList{"z.txt", "a.txt", "m"} << true;
  }
  void panelStates() {
    QFETCH(QString, entries);
    QFETCH(QString, path);
    QFETCH(bool, loading);
    QFETCH(QStringList, shown);
    QFETCH(bool, toolRow);
    MainWindowState& state = openRemote();
    // The probe sets the listing, path and loading flag directly, with no server involved.
    QVERIFY(change(state, [&] {
      RemoteBrowserProbe::show(state.remote(), QJsonDocument::fromJson(entries.toUtf8()).array(),
                               path, loading);
    }));
    QCOMPARE(remoteShown(state), shown);
    QCOMPARE(find(state, "remoteToolRow") != nullptr, toolRow);
    auto* explore = find<QPushButton>(state, "exploreButton");
    // While loading, Explore is disabled and the spinner replaces the icon.
    QCOMPARE(explore->isEnabled(), !loading);
    QCOMPARE(find(state, "exploreSpinner") != nullptr, loading);
    QCOMPARE(find(state, "exploreIcon") != nullptr, !loading);
    // Only for the missing folder: the trail lists every part of the path, and "Racine" returns to
    // the root rows.
    if (path == "gone/away") {
      QCOMPARE(crumbs(state), QString("Racine > gone > *away*"));
      click(find(state, "breadcrumbRoot"));  // "Racine"
      QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state), (QStringList{"docs", "pic.png"}), kWait);
      QCOMPARE(crumbs(state), QString("[Racine]"));
    }
  }

  // Errors show above the listing that was on screen; Enter explores even while loading.
  void errorsAndLoading() {
    startShare();
    MainWindowState& state = openRemote();
    QVERIFY(explore(state, address()));
    // Kept so that later errors can be checked to leave these rows on screen.
    const QStringList rows = remoteShown(state);

    Listener listener;
    // Every request gets a 404, which shows up in the error text.
    listener.answer = [](const QByteArray&) { return Listener::reply("404 Not Found", "{}"); };
    QVERIFY(explore(state, listener.address()));
    QCOMPARE(find<QLabel>(state, "remoteError")->text(),
             QString("Erreur 404 reçue du serveur distant."));
    QCOMPARE(remoteShown(state), rows);

    Listener silent;
    // Typed by hand rather than through explore(), which would wait for loading to end.
    auto* box = find<QLineEdit>(state, "remoteAddress");
    box->selectAll();
    QTest::keyClicks(box, silent.address());
    click(find(state, "exploreButton"));
    // The spinner appears while the silent listener holds the request.
    QTRY_VERIFY_WITH_TIMEOUT(find(state, "exploreSpinner"), kWait);
    QVERIFY(!find(state, "remoteError"));  // cleared when the listing starts
    QVERIFY(!find<QPushButton>(state, "exploreButton")->isEnabled());
    QCOMPARE(remoteShown(state), rows);
    // Return while loading starts another listing, so two requests reach the listener.
    QTest::keyClick(box, Qt::Key_Return);
    // The trailing space matches only the target "/api/files" with no query.
    QTRY_COMPARE_WITH_TIMEOUT(silent.count("GET /api/files "), 2, kWait);
    // After the silent server times out, the unreachable message shows above the old rows and the
    // icon returns.
    QTRY_VERIFY_WITH_TIMEOUT(!state.remote().isLoading(), kWait);
    laidOut(state);
    QCOMPARE(find<QLabel>(state, "remoteError")->text(), kUnreachable);
    QCOMPARE(remoteShown(state), rows);
    QVERIFY(find(state, "exploreIcon"));
  }

  // Exploring another share from inside a folder keeps the folder: the new listing shows it
  // empty under the old trail until "Racine".
  void anotherAddressFromASubFolder() {
    startShare();
    QTemporaryDir otherFolder;
    writeFile(otherFolder.filePath("autre.txt"), "a");
    // A second share on the stack, alive for the whole test.
    LocalServer other(otherFolder.path().toStdString(), [] {});
    const int otherPort = other.start();
    MainWindowState& state = openRemote();
    QVERIFY(explore(state, address()));
    clickRow(state, "docs");
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state), QStringList{"b.txt"}, kWait);
    QVERIFY(explore(state, QStringLiteral("127.0.0.1:%1").arg(otherPort)));
    // The folder path survives the change of share. The new share has no "docs", so the view shows
    // it empty under the old trail.
    QCOMPARE(state.remote().path(), QString("docs"));
    QCOMPARE(remoteShown(state), QStringList{"Ce dossier est vide."});
    QCOMPARE(crumbs(state), QString("Racine > *docs*"));
    click(find(state, "breadcrumbRoot"));
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state), QStringList{"autre.txt"}, kWait);
  }

  // The three dialogs: their texts, what keeps them open, what closes them, what they send.
  void dialogs() {
    startShare();
    MainWindowState& state = openRemote();
    QVERIFY(explore(state, address()));

    // Delete asks with the kind of entry and its name.
    chooseInMenu(state, "docs", "deleteEntry");
    ModalOverlay* dialog = dialogOf(state);
    QCOMPARE(dialog->findChild<QLabel*>("dialogTitle")->text(),
             QString("Confirmer la suppression"));
    QCOMPARE(dialog->findChild<QLabel*>("dialogText")->text(),
             QString("Voulez-vous vraiment supprimer définitivement ce dossier et son contenu : "
                     "\"docs\" ?"));
    // The window behind takes no input; a click outside cancels.
    QTest::keyClick(find(state, "remoteAddress"), Qt::Key_A);
    QCOMPARE(state.remote().addressController().text(), address());
    // (3, 3) is outside the card, so the click cancels; the folder is still on disk afterwards.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    QTRY_VERIFY_WITH_TIMEOUT(!dialogOf(state), kWait);
    QVERIFY(QFileInfo(sharedFile("docs")).isDir());

    chooseInMenu(state, "notes.txt", "deleteEntry");
    QCOMPARE(dialogOf(state)->findChild<QLabel*>("dialogText")->text(),
             QString("Voulez-vous vraiment supprimer définitivement ce fichier : \"notes.txt\" ?"));
    // Confirming closes the dialog at once. The file then leaves the disk, and later the rows.
    click(dialogOf(state)->findChild<QPushButton*>("dialogConfirm"));
    QVERIFY(!dialogOf(state));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(sharedFile("notes.txt")), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!remoteShown(state).contains("notes.txt"), kWait);

    // Rename: the field holds the name; Enter, the same name or blanks keep it open.
    chooseInMenu(state, "pic.png", "renameEntry");
    dialog = dialogOf(state);
    auto* field = dialog->findChild<QLineEdit*>("dialogField");
    QCOMPARE(dialog->findChild<QLabel*>("dialogTitle")->text(), QString("Renommer"));
    QCOMPARE(field->text(), QString("pic.png"));
    QCOMPARE(field->placeholderText(), QString("Nouveau nom"));
    // The window's keyboard goes to the field (the menu may have left no window active here).
    QTRY_COMPARE_WITH_TIMEOUT(state.window()->window()->focusWidget(), static_cast<QWidget*>(field),
                              kWait);
    auto* save = dialog->findChild<QPushButton*>("dialogConfirm");
    QCOMPARE(save->text(), QString("Enregistrer"));
    // Trimmed " pic.png " equals the current name, "   " is blank, and Return does not submit. All
    // three leave the dialog open and the file unrenamed.
    field->setText("  pic.png ");
    click(save);
    field->setText("   ");
    click(save);
    field->setText("Pic.png");
    QTest::keyClick(field, Qt::Key_Return);
    QTest::qWait(100);
    QCOMPARE(dialogOf(state), dialog);
    QVERIFY(QFile::exists(sharedFile("pic.png")));
    // Trimmed to "Pic.png", which differs by case only, and this is accepted. The folder then
    // lists "Pic.png" and not "pic.png".
    field->setText(" Pic.png ");
    click(save);
    QVERIFY(!dialogOf(state));
    QTRY_VERIFY_WITH_TIMEOUT(remoteShown(state).contains("Pic.png"), kWait);
    QVERIFY(QDir(_shared->path()).entryList().contains("Pic.png"));
    QVERIFY(!QDir(_shared->path()).entryList().contains("pic.png"));

    // New folder inside docs, with a slash in the name: nested folders.
    clickRow(state, "docs");
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state), QStringList{"b.txt"}, kWait);
    click(find(state, "newFolderButton"));
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(state), kWait);
    dialog = dialogOf(state);
    field = dialog->findChild<QLineEdit*>("dialogField");
    QCOMPARE(dialog->findChild<QLabel*>("dialogTitle")->text(), QString("Nouveau dossier"));
    QCOMPARE(field->text(), QString());
    QCOMPARE(field->placeholderText(), QString("Nom du dossier"));
    QCOMPARE(dialog->findChild<QPushButton*>("dialogConfirm")->text(), QString("Créer"));
    // An empty name keeps the dialog open.
    click(dialog->findChild<QPushButton*>("dialogConfirm"));
    QCOMPARE(dialogOf(state), dialog);
    // A valid name with Return still does not submit; Cancel then closes with nothing created.
    field->insert(QStringLiteral(" 2024/Été "));
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(dialogOf(state), dialog);
    click(dialog->findChild<QPushButton*>("dialogCancel"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialogOf(state), kWait);
    QVERIFY(!QFile::exists(sharedFile("docs/2024")));
    click(find(state, "newFolderButton"));
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(state), kWait);
    // Confirmed by the button, the trimmed name " 2024/Été " makes the nested folders
    // docs/2024/Été, and the row "2024" appears.
    dialogOf(state)->findChild<QLineEdit*>("dialogField")->insert(QStringLiteral(" 2024/Été "));
    click(dialogOf(state)->findChild<QPushButton*>("dialogConfirm"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(sharedFile(QStringLiteral("docs/2024/Été"))).isDir(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(remoteShown(state).contains("2024"), kWait);
  }

  // Files picked in the dialog land whole in the folder on screen, with the progress shown
  // while they go; a machine gone away gets the failure message.
  void uploads() {
    startShare();
    MainWindowState& state = openRemote();
    QVERIFY(explore(state, address()));
    clickRow(state, "docs");
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state), QStringList{"b.txt"}, kWait);

    // Cancelled: nothing sent, nothing shown.
    click(find(state, "uploadButton"));
    QTRY_COMPARE_WITH_TIMEOUT(_doubles->picker->filesAsked, 1, kWait);
    QTest::qWait(100);
    QVERIFY(!state.remote().isLoading());
    QCOMPARE(state.window()->messageBar()->text(), QString());

    QTemporaryDir local;
    // 24 MiB of varying bytes, so any misplaced or missing chunk changes the hash.
    QByteArray big(24 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = char(i * 7 % 251);
    _doubles->picker->files = {local.filePath("big.bin"), local.filePath("a.txt"),
                               local.filePath(QStringLiteral("été.txt"))};
    writeFile(_doubles->picker->files[0], big);
    writeFile(_doubles->picker->files[1], "alpha");
    // An empty file is uploaded too.
    writeFile(_doubles->picker->files[2], "");
    QStringList progress;
    // Captures the progress text at every rebuild while the upload runs.
    QMetaObject::Connection watching = connect(&state, &MainWindowState::rebuilt, this, [&] {
      if (QWidget* row = find(state, "remoteUploadProgress")) {
        progress << row->findChild<QLabel*>("remoteUploadText")->text();
      }
    });
    click(find(state, "uploadButton"));
    QTRY_VERIFY_WITH_TIMEOUT(
        remoteShown(state) == (QStringList{"a.txt", "b.txt", "big.bin", "été.txt"}), kWait);
    disconnect(watching);
    // Each file arrived whole: its hash in docs matches its local hash.
    for (const QString& file : _doubles->picker->files) {
      QCOMPARE(fileHash(sharedFile("docs/" + QFileInfo(file).fileName())), fileHash(file));
    }
    QVERIFY2(!progress.isEmpty(), "no progress shown");
    // Every captured text reads "Envoi en cours… N %" with N a whole number from 0 to 100.
    for (const QString& text : progress) {
      QVERIFY2(
          QRegularExpression("^Envoi en cours… ([0-9]|[1-9][0-9]|100) %$").match(text).hasMatch(),
          qPrintable(text));
    }
    // When done, the progress row goes and the upload total is back to 0.
    QTRY_VERIFY_WITH_TIMEOUT(!find(state, "remoteUploadProgress"), kWait);
    QCOMPARE(state.remote().uploadTotal(), 0);

    // The remote machine went away.
    _server.reset();
    _doubles->picker->files = {local.filePath("a.txt")};
    QSignalSpy shown(state.window()->messageBar(), &MessageBar::messageShown);
    click(find(state, "uploadButton"));
    QVERIFY(shown.wait(kWait));
    QCOMPARE(shown.first().first().toString(), QString("Échec de l'envoi du fichier."));
    // The failure message stays 4000 ms, and no progress row is left behind.
    QCOMPARE(state.window()->messageBar()->duration(), std::chrono::milliseconds(4000));
    QVERIFY(!find(state, "remoteUploadProgress"));
  }

  // A "refresh" keeps the scroll position and the row under the pointer; a click pressed
  // before it and released after still lands on its entry.
  void refreshKeepsThePlace() {
    startShare();
    // 200 folders, f000 to f199, zero-padded to three digits so "many/f103" can be named.
    for (int i = 0; i < 200; ++i) {
      QDir().mkpath(sharedFile(QStringLiteral("many/f%1").arg(i, 3, 10, QLatin1Char('0'))));
    }
    MainWindowState& state = openRemote();
    QVERIFY(explore(state, address()));
    clickRow(state, "many");
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state).size(), 200, kWait);
    // The "refresh" below reaches only a browser whose live-update channel is open.
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{1}, kWait);
    RemoteListView* list = viewOf(state)->list();
    // Scrolled to 100 rows plus 17 px, with the pointer at 3 rows plus 20 px. That gives 103 rows
    // plus 37 px, which lands in f103 when a row is taller than 37 px; the comparison below checks
    // it.
    list->verticalScrollBar()->setValue(100 * RemoteListView::kRowHeight + 17);
    const QPoint pointer(list->viewport()->width() / 3, 3 * RemoteListView::kRowHeight + 20);
    const QString under = list->indexAt(pointer).data(RemoteFolderModel::PathRole).toString();
    QCOMPARE(under, QString("many/f103"));
    QTest::mouseMove(list->viewport(), pointer);
    QTRY_COMPARE_WITH_TIMEOUT(list->hoveredIndex().data(RemoteFolderModel::PathRole).toString(),
                              under, kWait);
    // Pressed before the refresh, released after it.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, pointer);

    // Two new rows above it, one below; the remote says "refresh".
    QDir().mkpath(sharedFile("many/a1"));
    QDir().mkpath(sharedFile("many/a2"));
    QDir().mkpath(sharedFile("many/z"));
    QSignalSpy applied(&state.remoteClient(), &RemoteShareClient::listingApplied);
    _server->broadcastRefresh();
    QVERIFY(applied.wait(kWait));
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state).size(), 203, kWait);
    // With three rows added, the same folder stays under the pointer.
    QCOMPARE(list->indexAt(pointer).data(RemoteFolderModel::PathRole).toString(), under);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, pointer);
    // The release completes the click on that folder, so the browser moves into many/f103.
    QTRY_COMPARE_WITH_TIMEOUT(state.remote().path(), under, kWait);
  }

  // A folder made at the top of a long list shows there without scrolling it; scrolled down,
  // the rows in view stay where they are while new ones come in above them.
  void newRowsKeepTheView() {
    startShare();
    // 60 folders, f000 to f059.
    for (int i = 0; i < 60; ++i) {
      QDir().mkpath(sharedFile(QStringLiteral("many/f%1").arg(i, 3, 10, QLatin1Char('0'))));
    }
    MainWindowState& state = openRemote();
    QVERIFY(explore(state, address()));
    clickRow(state, "many");
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state).size(), 60, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{1}, kWait);
    RemoteListView* list = viewOf(state)->list();
    QScrollBar* scroll = list->verticalScrollBar();
    QCOMPARE(scroll->value(), 0);
    // A current row set before the change, to check it survives.
    list->setCurrentIndex(rowOf(state, "many/f005"));

    click(find(state, "newFolderButton"));
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(state), kWait);
    QTest::keyClicks(dialogOf(state)->findChild<QLineEdit*>("dialogField"), "a0");
    click(dialogOf(state)->findChild<QPushButton*>("dialogConfirm"));
    // The new folder "a0" shows at the very top while the scroll stays at 0, and f005 is still
    // current.
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state).size(), 61, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!state.remote().isLoading(), kWait);
    QCOMPARE(scroll->value(), 0);
    QCOMPARE(list->indexAt(QPoint(1, 1)).data(RemoteFolderModel::PathRole).toString(),
             QString("many/a0"));
    QCOMPARE(list->currentIndex().data(RemoteFolderModel::PathRole).toString(),
             QString("many/f005"));

    // Scrolled 20 rows plus 5 px; the top row's path and y are recorded.
    scroll->setValue(20 * RemoteListView::kRowHeight + 5);
    const QModelIndex top = list->indexAt(QPoint(1, 1));
    const QString topPath = top.data(RemoteFolderModel::PathRole).toString();
    const int topY = list->visualRect(top).top();
    // A row added above, then applied by the refresh broadcast, must leave the same row at the
    // same y.
    QDir().mkpath(sharedFile("many/a1"));
    QSignalSpy applied(&state.remoteClient(), &RemoteShareClient::listingApplied);
    _server->broadcastRefresh();
    QVERIFY(applied.wait(kWait));
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state).size(), 62, kWait);
    const QModelIndex after = list->indexAt(QPoint(1, 1));
    QCOMPARE(after.data(RemoteFolderModel::PathRole).toString(), topPath);
    QCOMPARE(list->visualRect(after).top(), topY);
    QCOMPARE(list->currentIndex().data(RemoteFolderModel::PathRole).toString(),
             QString("many/f005"));
  }

  // Two copies of the application: one shares a folder, the other browses it. Changes made on
  // either side show on the other without anyone asking.
  void twoCopies() {
    const QString folder = makeFolder("partage", "lisezmoi.txt");
    MainWindowState& sharing = openSharing(folder);
    const QString shareAddress = QStringLiteral("127.0.0.1:%1").arg(sharing.share().serverPort());
    // A second window in the same process browses the first one's share; it is destroyed at the
    // end of the test.
    auto browsingApp = openWindow({1000, 700});
    MainWindowState& browsing = browsingApp->home()->state();
    change(browsing, [&] {
      MainWindowStateProbe::setOpenedBefore(browsing, true);
      browsing.selectView(1);
    });
    QVERIFY(explore(browsing, shareAddress));
    QCOMPARE(remoteShown(browsing), QStringList{"lisezmoi.txt"});
    // Waits for the live channel to open, so later changes reach the browsing copy without a new
    // listing request.
    QTRY_VERIFY_WITH_TIMEOUT(browsing.remote().channel() &&
                                 browsing.remote().channel()->state() == LiveChannel::State::Open,
                             kWait);

    // From the browsing copy: a new folder lands in the shared folder.
    click(find(browsing, "newFolderButton"));
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(browsing), kWait);
    QTest::keyClicks(dialogOf(browsing)->findChild<QLineEdit*>("dialogField"), "Vacances");
    click(dialogOf(browsing)->findChild<QPushButton*>("dialogConfirm"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder + "/Vacances").isDir(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(browsing), (QStringList{"Vacances", "lisezmoi.txt"}),
                              kWait);

    // From a phone's browser: the browsing copy follows by itself.
    QNetworkAccessManager phone;
    QNetworkRequest request(QUrl("http://" + shareAddress + "/api/mkdir"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(phone.post(request, R"({"path":"Photos"})"));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), kWait);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(browsing),
                              (QStringList{"Photos", "Vacances", "lisezmoi.txt"}), kWait);

    // On the sharing side: another folder chosen, then sharing stopped.
    const QString other = makeFolder("autre", "autre.txt");
    // The picker double answers with the other folder, so _selectFolder switches the share, and
    // the browsing copy follows.
    _doubles->picker->answer = other;
    sharing._selectFolder();
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(browsing), QStringList{"autre.txt"}, kWait);
    // Stopping the share returns the browsing copy to the prompt with the stop message and no tool
    // row.
    sharing._stopServer();
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(browsing),
                              QStringList{"Entrez une adresse et cliquez sur Explorer"}, kWait);
    QCOMPARE(find<QLabel>(browsing, "remoteError")->text(),
             QString("Le serveur distant a été arrêté par son utilisateur."));
    QVERIFY(!find(browsing, "remoteToolRow"));
    browsingApp.reset();
  }

  // Pictures of every state of the view, at the desktop size and a phone-like size.
  void pictures_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("desktop") << QSize(1280, 720);
    QTest::newRow("narrow") << QSize(400, 800);
  }
  void pictures() {
    QFETCH(QSize, size);
    // Stored so snap can check the window keeps this size.
    _asked = size;
    startShare();
    // Twelve pictures with hues 0 to 330 in steps of 30, plus a 3 MiB file with a long name, to
    // test wrapping.
    for (int i = 0; i < 12; ++i) {
      writeFile(sharedFile(QStringLiteral("Vacances 2024/plage %1.png").arg(i)),
                pngOf({160, 120}, QColor::fromHsv(i * 30, 160, 220)));
    }
    writeFile(
        sharedFile("Vacances 2024/compte rendu de la réunion du conseil d'administration.pdf"),
        QByteArray(3 * 1024 * 1024, 'p'));
    MainWindowState& state = openRemote(size);
    snap(state, "empty");

    // A silent listener gives the loading picture, then the error one once the request fails.
    Listener silent;
    auto* box = find<QLineEdit>(state, "remoteAddress");
    QTest::keyClicks(box, silent.address());
    click(find(state, "exploreButton"));
    QTRY_VERIFY_WITH_TIMEOUT(find(state, "exploreSpinner"), kWait);
    snap(state, "loading");
    QTRY_VERIFY_WITH_TIMEOUT(!state.remote().isLoading(), kWait);
    snap(state, "error");

    QVERIFY(explore(state, address()));
    clickRow(state, "Vacances 2024");
    // 13 rows; snapping waits until the loader has nothing in flight or queued, plus 200 ms for
    // painting.
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state).size(), 13, kWait);
    ThumbnailLoader* thumbnails = viewOf(state)->list()->thumbnails();
    QTRY_VERIFY_WITH_TIMEOUT(thumbnails->inFlight() == 0 && thumbnails->queued() == 0, kWait);
    QTest::qWait(200);
    snap(state, "listed");
    // Fake progress of 40 out of 100 for the upload picture, then cleared with 0 and 0.
    change(state, [&] { RemoteBrowserProbe::setUpload(state.remote(), 40, 100); });
    snap(state, "uploading");
    change(state, [&] { RemoteBrowserProbe::setUpload(state.remote(), 0, 0); });
    click(find(state, "breadcrumbRoot"));
    // Back at root there are six rows: the five of startShare plus "Vacances 2024".
    QTRY_COMPARE_WITH_TIMEOUT(remoteShown(state).size(), 6, kWait);

    // Each dialog is snapped, then closed with dismiss().
    chooseInMenu(state, "docs", "deleteEntry");
    snap(state, "dialog_delete");
    dialogOf(state)->dismiss();
    QTRY_VERIFY_WITH_TIMEOUT(!dialogOf(state), kWait);
    chooseInMenu(state, "notes.txt", "renameEntry");
    snap(state, "dialog_rename");
    dialogOf(state)->dismiss();
    QTRY_VERIFY_WITH_TIMEOUT(!dialogOf(state), kWait);
    click(find(state, "newFolderButton"));
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(state), kWait);
    snap(state, "dialog_new_folder");
    dialogOf(state)->dismiss();
    QTRY_VERIFY_WITH_TIMEOUT(!dialogOf(state), kWait);

    clickRow(state, "pic.png");
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(state), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(state)->findChild<ImageViewer*>()->hasImage(), kWait);
    snap(state, "preview");
    dialogOf(state)->dismiss();
    QTRY_VERIFY_WITH_TIMEOUT(!dialogOf(state), kWait);
    clickRow(state, "broken.png");
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(state), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(dialogOf(state)->findChild<QLabel*>("previewError")->isVisible(),
                             kWait);
    snap(state, "preview_failed");
    dialogOf(state)->dismiss();
    QTRY_VERIFY_WITH_TIMEOUT(!dialogOf(state), kWait);

    // Stopping the server sets an error on the browser, which the last picture shows.
    _server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(state.remote().error().has_value(), kWait);
    snap(state, "stopped");
  }
};

QTEST_MAIN(RemoteViewTest)
#include "tst_remote_view.moc"
