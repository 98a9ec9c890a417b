/*
 * Tests the remote-share client against a real LocalServer that shares a temporary folder, and
 * against RawListener, a loopback HTTP endpoint that records each request byte for byte. Browser
 * owns the fields that a RemoteShareClient reads and writes, and logs `loading` after every state
 * change and every message the client shows. Before each test slot, init gives it a fresh folder
 * holding docs/b.txt and pic.png and a started server; cleanup tears both down. The slots cover
 * address cleaning, channel URLs, listings, live updates over the WebSocket channel, failures, the
 * exact upload and JSON bodies, the folder model, and the path through the main window's state.
 */
#include "main/remote_share_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>
#include <memory>

#include "api_service/api_service.h"
#include "main/main_window.h"
#include "main/main_window_state.h"
#include "main/message_bar.h"
#include "main/preferences.h"
#include "main/remote_listing.h"
#include "server/local_server.h"
#include "update_responder.h"

using namespace pelmar;

namespace {

// The value is in milliseconds. Every qWaitFor and QTRY_*_WITH_TIMEOUT below uses it as its upper
// bound, so a hung operation fails the test instead of blocking it.
constexpr int kWait = 15000;  // generous: the machine may be busy

// Every failure that is not an HTTP error status expects this text: a bad address, no listener, a
// wrong body, or silence.
const QString kUnreachable =
    QStringLiteral("Impossible de joindre le serveur distant. Vérifiez l'adresse IP.");

// A loopback HTTP listener that records every request as raw bytes and answers each with what
// `answer` returns for it (nothing: it stays silent).
class RawListener : public QObject {
 public:
  // When this is unset or returns an empty array, nothing is written and the connection stays open
  // without an answer.
  std::function<QByteArray(const QByteArray& request)> answer;
  // Each complete request, headers and body, in arrival order across all connections.
  QList<QByteArray> requests;

  // Listens on a free loopback port. Each connection gets its own buffer, held by shared_ptr
  // because the lambda is copied into the connection. This lets a request split across reads, or
  // several requests in one read, be put back together.
  RawListener() {
    _server.listen(QHostAddress::LocalHost);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
      // A single newConnection signal can cover several pending sockets, so they are all drained
      // here.
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        // The socket is the context object, so this slot goes away with the socket.
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          buffer->append(socket->readAll());
          consume(socket, *buffer);
        });
      }
    });
  }
  int port() const { return _server.serverPort(); }
  // Has no scheme, the way a user types it in the address box.
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
  // This is a prefix match, so "GET /ws " matches whatever HTTP version follows.
  bool sawRequestLine(const QByteArray& start) const {
    return std::any_of(requests.begin(), requests.end(),
                       [&](const QByteArray& request) { return request.startsWith(start); });
  }

  // The exact content-length lets the client find the end of the body without the connection
  // closing. For example, body "{}" gives "content-length: 2".
  static QByteArray reply(const QByteArray& status, const QByteArray& type,
                          const QByteArray& body) {
    return "HTTP/1.1 " + status + "\r\ncontent-type: " + type +
           "\r\ncontent-length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
  }

 private:
  // Loops because one read can hold several requests. A request is complete once the blank line is
  // found and content-length more bytes follow it. For example, headers ending at index 100 with
  // length 5 need 100 + 4 + 5 = 109 bytes.
  void consume(QTcpSocket* socket, QByteArray& buffer) {
    for (;;) {
      // The headers are still partial, so wait for the next readyRead.
      const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
      if (headerEnd < 0) {
        return;
      }
      qsizetype length = 0;
      for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
        // The match ignores case, and mid(15) skips the 15 characters of "content-length:". A
        // request without the header, such as a GET, keeps length 0.
        if (line.toLower().startsWith("content-length:")) {
          length = line.mid(15).trimmed().toLongLong();
        }
      }
      // The body has not fully arrived yet.
      if (buffer.size() < headerEnd + 4 + length) {
        return;
      }
      const QByteArray request = buffer.left(headerEnd + 4 + length);
      // Dropping the consumed bytes lets the next loop pass see the following request.
      buffer.remove(0, request.size());
      requests.append(request);
      // The request is recorded before answering, so tests can check requests the listener leaves
      // unanswered.
      const QByteArray response = answer ? answer(request) : QByteArray();
      if (!response.isEmpty()) {
        socket->write(response);
      }
    }
  }

  QTcpServer _server;
};

// The remote fields of the window's state record, and the client that works on them.
struct Browser {
  QJsonArray entries;
  QString path;
  bool loading = false;
  std::optional<QString> error;
  std::unique_ptr<QWebSocket> socket;
  QString address;
  QList<bool> loadingShown;  // `loading` after each state change
  QStringList messages;
  std::unique_ptr<RemoteShareClient> client;

  // The client works on pointers into this struct. The address is read through a lambda on each
  // call, so a test can change it between calls. The change callback runs the change and then
  // records `loading`, so loadingShown[0] being true means the first change turned loading on.
  Browser() {
    client = std::make_unique<RemoteShareClient>(RemoteShareClient::Fields{
        &entries, &path, &loading, &error, &socket, [this] { return address; },
        [this](const std::function<void()>& change) {
          change();
          loadingShown.append(loading);
        },
        [this](const QString& text) { messages.append(text); }});
  }
  // The client goes first, while every field it points to still exists. Any socket it stored is
  // closed afterwards.
  ~Browser() {
    client.reset();
    if (socket) {
      socket->close();
    }
  }

  // Runs `start` with a completion callback and waits for it.
  static bool finishes(const std::function<void(std::function<void()>)>& start) {
    // Shared so the callback can still run safely after a timed-out wait has returned.
    auto finished = std::make_shared<bool>(false);
    start([finished] { *finished = true; });
    // Spins the event loop. It returns false on timeout, which the callers' QVERIFY turns into a
    // failure.
    return QTest::qWaitFor([finished] { return *finished; }, kWait);
  }
  bool fetch() {
    return finishes([this](std::function<void()> done) { client->_fetchRemoteShare(done); });
  }
  // Fails both when no socket is stored and when the stored one is not yet, or no longer,
  // connected.
  bool channelOpen() const { return socket && socket->state() == QAbstractSocket::ConnectedState; }
  QStringList paths() const {
    QStringList list;
    for (const QJsonValue& entry : entries) {
      // An entry without "path" gives an empty string.
      list.append(entry[QLatin1String("path")].toString());
    }
    return list;
  }
};

// Creates the parent folders first. A QVERIFY failure here returns only from this helper, but it
// still marks the test as failed.
void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// An unreadable file gives an empty result instead of a hash.
QByteArray fileHash(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result();
}

// The request that starts with `start`, split into its header block and its body.
std::pair<QByteArray, QByteArray> findRequest(const RawListener& listener,
                                              const QByteArray& start) {
  for (const QByteArray& request : listener.requests) {
    if (!request.startsWith(start)) {
      continue;
    }
    // left(end + 2) keeps the CRLF of the last header line, so each line that headerValue splits
    // off ends with "\r", and trimmed() removes it. A request that is not found gives an empty
    // pair.
    const qsizetype end = request.indexOf("\r\n\r\n");
    return {request.left(end + 2), request.mid(end + 4)};
  }
  return {};
}

// The name match ignores case and the first match wins. mid() skips the name and the colon, and
// trimmed() drops the spaces and the trailing "\r". For example, "Content-Type: text/plain\r"
// gives "text/plain".
QByteArray headerValue(const QByteArray& headers, const QByteArray& name) {
  for (const QByteArray& line : headers.split('\n')) {
    if (line.toLower().startsWith(name.toLower() + ':')) {
      return line.mid(name.size() + 1).trimmed();
    }
  }
  return {};
}

QJsonArray jsonArray(const char* text) {
  // Invalid JSON or a non-array document gives an empty array.
  return QJsonDocument::fromJson(text).array();
}

}  // namespace

class RemoteShareTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> _shared;
  // Tests reset this to make the remote disappear without any notice.
  std::shared_ptr<LocalServer> _server;
  int _port = 0;

  QString sharedFile(const QString& relative) const { return _shared->filePath(relative); }

 private slots:
  // With these two files, the full listing is exactly docs, docs/b.txt and pic.png.
  void init() {
    _shared = std::make_unique<QTemporaryDir>();
    writeFile(sharedFile(QStringLiteral("docs/b.txt")), "b");
    writeFile(sharedFile(QStringLiteral("pic.png")), "not really a picture");
    _server = std::make_shared<LocalServer>(_shared->path().toStdString(), [] {});
    _port = _server->start();
  }
  // The server is released before the folder it serves is deleted.
  void cleanup() {
    _server.reset();
    _shared.reset();
  }

  void cleanBaseUrl_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("base");
    QTest::newRow("address and port") << "192.168.1.50:8080"
                                      << "http://192.168.1.50:8080";
    QTest::newRow("blanks around") << "  192.168.1.50:8080 \t"
                                   << "http://192.168.1.50:8080";
    QTest::newRow("blank box") << "   "
                               << "http:";
    QTest::newRow("capital scheme") << "HTTP://10.0.0.2"
                                    << "http://HTTP://10.0.0.2";
    QTest::newRow("https kept") << "https://10.0.0.2:8443"
                                << "https://10.0.0.2:8443";
    QTest::newRow("trailing slashes") << "10.0.0.2:80///"
                                      << "http://10.0.0.2:80";
    QTest::newRow("inner slashes stay") << "http://Host:80//a//b/"
                                        << "http://Host:80//a//b";
  }
  void cleanBaseUrl() {
    QFETCH(QString, typed);
    QFETCH(QString, base);
    QCOMPARE(RemoteShareClient::_cleanBaseUrl(typed), base);
  }

  void channelAddress_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("channel");
    QTest::newRow("http with port") << "http://192.168.1.50:8080"
                                    << "ws://192.168.1.50:8080/ws";
    QTest::newRow("https") << "https://10.0.0.2"
                           << "wss://10.0.0.2/ws";
    QTest::newRow("https with its default port") << "https://10.0.0.2:443"
                                                 << "wss://10.0.0.2/ws";
    QTest::newRow("http with its default port") << "http://10.0.0.2:80"
                                                << "ws://10.0.0.2/ws";
    QTest::newRow("https on another port") << "https://10.0.0.2:8443"
                                           << "wss://10.0.0.2:8443/ws";
    QTest::newRow("http on 443") << "http://10.0.0.2:443"
                                 << "ws://10.0.0.2:443/ws";
    QTest::newRow("path not carried over") << "http://10.0.0.2:81/share/x"
                                           << "ws://10.0.0.2:81/ws";
    QTest::newRow("blank box") << "http:"
                               << "";
  }
  void channelAddress() {
    QFETCH(QString, base);
    QFETCH(QString, channel);
    QCOMPARE(RemoteShareClient::channelAddress(base).toString(), channel);
  }

  // Exploring lists the whole tree, then opens the channel; "refresh" reloads and
  // "server_stopped" empties the browser and brings it back to the root.
  void listingAndLiveUpdates() {
    Browser browser;
    // The trailing slash and the missing scheme put address cleaning on the live path.
    browser.address = QStringLiteral("127.0.0.1:%1/").arg(_port);
    // A successful listing must clear an earlier error.
    browser.error = QStringLiteral("old error");
    QVERIFY(browser.fetch());
    QCOMPARE(browser.loadingShown.value(0), true);
    QCOMPARE(browser.loading, false);
    QCOMPARE(browser.error, std::nullopt);
    QCOMPARE(browser.paths(), (QStringList{"docs", "docs/b.txt", "pic.png"}));
    QVERIFY(browser.client->listing());
    QCOMPARE(browser.client->listing()->entries(), browser.entries);
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);
    // A count of one shows that the server registered the channel as well.
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{1}, kWait);

    writeFile(sharedFile(QStringLiteral("docs/new.txt")), "new");
    // The server pushes "refresh" over the channel, and the client lists again.
    _server->broadcastRefresh();
    QTRY_VERIFY_WITH_TIMEOUT(browser.paths().contains(QStringLiteral("docs/new.txt")), kWait);
    // The listing that "refresh" started replaced the channel with a new one.
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);
    // Back to one client means the replaced channel was closed, not left open beside the new one.
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{1}, kWait);

    // A subfolder is chosen so that the reset to the root can be seen.
    browser.path = QStringLiteral("docs");
    _server->stop();
    QTRY_COMPARE_WITH_TIMEOUT(
        browser.error, QStringLiteral("Le serveur distant a été arrêté par son utilisateur."),
        kWait);
    QVERIFY(browser.entries.isEmpty());
    QCOMPARE(browser.path, QString());
    QVERIFY(!browser.socket);
    // The client's own parsed listing is emptied along with the entries field.
    QCOMPARE(browser.client->listing()->size(), 0);
  }

  // A failed listing leaves the listing that was on screen.
  void failures_data() {
    // HTTP error statuses give their own "Erreur N" text; every other failure gives kUnreachable.
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("error");
    QTest::newRow("capital scheme") << "capital" << kUnreachable;
    QTest::newRow("blank box") << "blank" << kUnreachable;
    QTest::newRow("nothing listening") << "closed" << kUnreachable;
    QTest::newRow("404") << "404"
                         << "Erreur 404 reçue du serveur distant.";
    QTest::newRow("500") << "500"
                         << "Erreur 500 reçue du serveur distant.";
    QTest::newRow("HTML page with 200") << "html" << kUnreachable;
    QTest::newRow("JSON that is not an array") << "object" << kUnreachable;
    QTest::newRow("silent remote") << "silent" << kUnreachable;
  }
  void failures() {
    QFETCH(QString, remote);
    QFETCH(QString, error);
    RawListener listener;
    // "silent" gets no answer. The capital, blank and closed cases never reach this listener.
    listener.answer = [remote](const QByteArray&) -> QByteArray {
      if (remote == "404") {
        return RawListener::reply("404 Not Found", "text/plain", "Not Found");
      }
      if (remote == "500") {
        return RawListener::reply("500 Oops", "text/plain", "Oops");
      }
      if (remote == "html") {
        return RawListener::reply("200 OK", "text/html", "<html></html>");
      }
      if (remote == "object") {
        return RawListener::reply("200 OK", "application/json", "{}");
      }
      return {};
    };
    Browser browser;
    // Set beforehand so the test can check that a failure keeps it on screen.
    browser.entries = jsonArray(R"([{"type":"file","path":"kept.txt","name":"kept.txt"}])");
    if (remote == "capital") {
      browser.address = QStringLiteral("HTTP://127.0.0.1:%1").arg(_port);
    } else if (remote == "blank") {
      browser.address = QString();
    } else if (remote == "closed") {
      QTcpServer probe;  // a port known to be free once closed
      QVERIFY(probe.listen(QHostAddress::LocalHost));
      browser.address = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
      // Closed before the fetch, so the connection attempt finds nothing listening.
      probe.close();
    } else {
      browser.address = listener.address();
    }
    QVERIFY(browser.fetch());
    QCOMPARE(browser.loadingShown.value(0), true);
    QCOMPARE(browser.loading, false);
    QCOMPARE(browser.error, error);
    QCOMPARE(browser.paths(), QStringList{"kept.txt"});
    // A failed listing opens no channel.
    QVERIFY(!browser.socket);
  }

  // The listing is asked under the base's path; the channel lives at the root.
  void baseWithPath() {
    RawListener listener;
    // Only the listing under /share is answered; the channel handshake is left unanswered.
    listener.answer = [](const QByteArray& request) -> QByteArray {
      if (request.startsWith("GET /share/api/files ")) {
        return RawListener::reply("200 OK", "application/json", R"([{"path":"a","name":"a"}])");
      }
      return {};
    };
    Browser browser;
    // The trailing "//" is stripped, so the listing is asked at /share/api/files.
    browser.address = listener.address() + QStringLiteral("/share//");
    QVERIFY(browser.fetch());
    QCOMPARE(browser.paths(), QStringList{"a"});
    // The channel URL drops the base's path, so the handshake asks for /ws at the root.
    QTRY_VERIFY_WITH_TIMEOUT(listener.sawRequestLine("GET /ws HTTP/1.1"), kWait);
    // The Host header carries host and port only, without the path.
    QVERIFY(listener.requests.first().contains("\r\nHost: " + listener.address().toUtf8()));
  }

  // Listings are not serialised: the first to complete ends the loading state, the last to
  // complete decides what is listed.
  void overlappingListings() {
    // Never answers, so the first listing stays pending until the client gives up on its own.
    RawListener silent;
    Browser browser;
    browser.address = silent.address();
    auto slowDone = std::make_shared<bool>(false);
    // Started without waiting. Its flag is checked after the second listing has finished.
    browser.client->_fetchRemoteShare([slowDone] { *slowDone = true; });
    // Changed before the second call, which reads the address afresh.
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    QVERIFY(browser.fetch());
    // The fast listing ended the loading state even though the slow one is still pending.
    QCOMPARE(browser.loading, false);
    QCOMPARE(browser.paths().size(), 3);
    QVERIFY(!*slowDone);
    QTRY_VERIFY_WITH_TIMEOUT(*slowDone, kWait);
    // The slow failure sets the error but leaves the three entries from the fast listing.
    QCOMPARE(browser.error, kUnreachable);
    QCOMPARE(browser.paths().size(), 3);
  }

  // Two openings of the channel that overlap both stay open; the one stored last is kept, and
  // the other's messages are still handled.
  void overlappingChannelOpenings() {
    Browser browser;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(_port);
    // Two openings are started back to back, without waiting for either.
    browser.client->_connectRemoteWebSocket(base);
    browser.client->_connectRemoteWebSocket(base);
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{2}, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);
    // Set only now, so the listings that each refresh starts have a server to ask.
    browser.address = base;
    _server->broadcastRefresh();  // each connection starts a listing
    // Two true entries: each connection's refresh turned loading on once.
    QTRY_COMPARE_WITH_TIMEOUT(browser.loadingShown.count(true), 2, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(browser.paths().size() == 3 && !browser.loading, kWait);
  }

  // A listing gives up on a silent channel after 3 s without showing anything.
  void silentChannel() {
    RawListener listener;
    // The listing gets an empty array, while the /ws handshake gets no answer.
    listener.answer = [](const QByteArray& request) {
      return request.startsWith("GET /api/files ")
                 ? RawListener::reply("200 OK", "application/json", "[]")
                 : QByteArray();
    };
    Browser browser;
    browser.address = listener.address();
    QVERIFY(browser.fetch());
    QTRY_VERIFY_WITH_TIMEOUT(listener.sawRequestLine("GET /ws "), kWait);
    // Waits past the stated 3 s limit with a margin.
    QTest::qWait(3500);
    QVERIFY(!browser.socket);
    QCOMPARE(browser.error, std::nullopt);
    // No QWebSocket is left among the client's children after it gives up.
    QCOMPARE(browser.client->findChildren<QWebSocket*>().size(), 0);
  }

  // A remote that goes away without a word leaves the screen as it was until the next listing.
  void remoteGoneSilently() {
    Browser browser;
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    QVERIFY(browser.fetch());
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);
    // The server is destroyed outright, so no "server_stopped" notice is sent.
    _server.reset();  // closed without notices
    QTRY_VERIFY_WITH_TIMEOUT(!browser.channelOpen(), kWait);
    // A lost channel alone sets no error and clears nothing.
    QCOMPARE(browser.error, std::nullopt);
    QCOMPARE(browser.paths().size(), 3);
    QVERIFY(browser.fetch());
    // Only the next listing reports the failure, and it still keeps the entries.
    QCOMPARE(browser.error, kUnreachable);
    QCOMPARE(browser.paths().size(), 3);
  }
  // The expected rule: divide by 1024 while the value is at least 1024, up to Go, with one
  // decimal; missing or zero gives "0 o". For example, 1536 / 1024 = 1.5 Ko, 1023 stays "1023.0
  // o", and 2^40 stops at "1024.0 Go".
  void formatBytes_data() {
    QTest::addColumn<double>("size");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("text");
    QTest::newRow("missing") << 0.0 << false << "0 o";
    QTest::newRow("zero") << 0.0 << true << "0 o";
    QTest::newRow("bytes") << 512.0 << true << "512.0 o";
    QTest::newRow("just under a Ko") << 1023.0 << true << "1023.0 o";
    QTest::newRow("one Ko") << 1024.0 << true << "1.0 Ko";
    QTest::newRow("one and a half Ko") << 1536.0 << true << "1.5 Ko";
    QTest::newRow("one Mo") << 1048576.0 << true << "1.0 Mo";
    QTest::newRow("a Tio stays in Go") << 1099511627776.0 << true << "1024.0 Go";
  }
  void formatBytes() {
    QFETCH(double, size);
    QFETCH(bool, present);
    QFETCH(QString, text);
    QCOMPARE(RemoteListing::_formatBytes(present ? std::optional<double>(size) : std::nullopt),
             text);
  }

  // The expected rule: a known extension after the last dot matches in any case, or a mime type
  // starting with "image/" matches with case. Either one is enough: "a.Png" passes on its
  // extension despite the text/plain mime type.
  void isImageFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mime");  // "-": none
    QTest::addColumn<bool>("image");
    QTest::newRow("capital extension") << "a.JPG"
                                       << "-" << true;
    QTest::newRow("mixed case, other mime") << "a.Png"
                                            << "text/plain" << true;
    QTest::newRow("image mime, unknown name") << "drawing.svg"
                                              << "image/svg+xml" << true;
    QTest::newRow("mime compared with case") << "a.txt"
                                             << "IMAGE/png" << false;
    QTest::newRow("extension without a dot") << "jpg"
                                             << "-" << false;
    QTest::newRow("extension not at the end") << "a.jpeg.txt"
                                              << "-" << false;
    QTest::newRow("webp") << "a.webp"
                          << "-" << true;
  }
  void isImageFile() {
    QFETCH(QString, name);
    QFETCH(QString, mime);
    QFETCH(bool, image);
    QCOMPARE(RemoteListing::_isImageFile(name,
                                         mime == "-" ? std::nullopt : std::optional<QString>(mime)),
             image);
  }

  // Rows of a folder in listing order, with what each shows.
  void folderModel() {
    // "z" has no name or size, the folder's size is null, and c.JPG sits in a subfolder that has
    // no entry of its own.
    const auto listing = RemoteListing::decode(R"([
      {"type":"file","path":"pic.png","name":"pic.png","size":1536,"mime":"image/png"},
      {"type":"folder","path":"docs","name":"docs","size":null},
      {"type":"file","path":"docs/b.txt","name":"b.txt","size":0},
      {"type":"file","path":"z"},
      {"type":"file","path":"docs/sub/c.JPG","name":"c.JPG","size":2048}])");
    QVERIFY(listing);
    RemoteFolderModel model;
    model.setListing(listing);
    // Reads one role for every row of the current folder.
    const auto column = [&model](int role) {
      QVariantList values;
      for (int row = 0; row < model.rowCount(); ++row) {
        values.append(model.index(row).data(role));
      }
      return values;
    };
    // The root shows only direct children, in listing order. "z" falls back to its path as its
    // name.
    QCOMPARE(column(RemoteFolderModel::NameRole), (QVariantList{"pic.png", "docs", "z"}));
    QCOMPARE(column(RemoteFolderModel::KindRole),
             (QVariantList{RemoteFolderModel::Picture, RemoteFolderModel::Folder,
                           RemoteFolderModel::File}));
    // A null size and a missing size both show "0 o"; 1536 shows "1.5 Ko".
    QCOMPARE(column(RemoteFolderModel::SizeTextRole), (QVariantList{"1.5 Ko", "0 o", "0 o"}));
    // EntryRole gives back the raw JSON object of the entry.
    QCOMPARE(model.index(1).data(RemoteFolderModel::EntryRole).toJsonObject(),
             listing->entries().at(1).toObject());
    QCOMPARE(model.rowOfPath("z"), 2);

    // Only direct children are shown: docs/sub/c.JPG is not listed under docs.
    model.setFolder("docs");
    QCOMPARE(column(RemoteFolderModel::PathRole), QVariantList{"docs/b.txt"});
    model.setFolder("docs/sub");
    // The picture is recognised from the capital .JPG extension, with no mime type given.
    QCOMPARE(column(RemoteFolderModel::KindRole), QVariantList{RemoteFolderModel::Picture});
    // A new listing keeps the folder; one where it no longer exists shows nothing.
    model.setListing(RemoteListing::decode(R"([{"type":"file","path":"docs/sub/d.txt"}])"));
    // With no name in the entry, the full path is shown.
    QCOMPARE(column(RemoteFolderModel::NameRole), QVariantList{"docs/sub/d.txt"});
    model.setFolder("nowhere");
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.rowOfPath("z"), -1);
    // Neither a JSON object nor non-JSON decodes into a listing.
    QVERIFY(!RemoteListing::decode("{}"));
    QVERIFY(!RemoteListing::decode("<html>"));
  }

  // Three files sent at once into docs land whole.
  void uploadIntoFolder() {
    QTemporaryDir local;
    // 3 MiB plus 17 bytes from a seeded generator, so the large file is the same on every run.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    // The empty file and the non-ASCII name cover edge cases of the multipart body.
    const QStringList files = {local.filePath("big.bin"), local.filePath("empty.txt"),
                               local.filePath(QStringLiteral("été.txt"))};
    writeFile(files[0], big);
    writeFile(files[1], {});
    writeFile(files[2], "accents");
    Browser browser;
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    // With this path, uploads land in docs/ on the share.
    browser.path = "docs";
    qint64 sent = 0;
    qint64 total = 0;
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      browser.client->uploadFiles(
          files,
          [&](qint64 bytesSent, qint64 bytesTotal) {
            sent = bytesSent;
            total = bytesTotal;
          },
          done);
    }));
    // No message shown means the upload was not reported as failed.
    QCOMPARE(browser.messages, QStringList());
    for (const QString& file : files) {
      // Each file on the share must hash the same as its local source.
      QCOMPARE(fileHash(sharedFile("docs/" + QFileInfo(file).fileName())), fileHash(file));
    }
    // The total is larger than the biggest file, so it counts the whole request rather than one
    // file.
    QVERIFY(total > big.size());
    QCOMPARE(sent, total);
    // The listing that followed shows them.
    QVERIFY(browser.paths().contains(QStringLiteral("docs/été.txt")));
    QVERIFY(browser.paths().contains("docs/big.bin"));
  }

  // The upload body, byte for byte.
  void uploadBytes() {
    RawListener listener;
    // Uploads are answered with ok, and listings with an empty array.
    listener.answer = [](const QByteArray& request) {
      return request.startsWith("POST ")
                 ? RawListener::reply("200 OK", "application/json", R"({"status":"ok"})")
                 : RawListener::reply("200 OK", "application/json", "[]");
    };
    QTemporaryDir local;
    // A quote, non-ASCII letters and a newline in the names test how filenames are escaped.
    const QStringList files = {local.filePath("a.txt"),
                               local.filePath(QStringLiteral("é \"q\".bin")),
                               local.filePath("line\nbreak")};
    writeFile(files[0], "alpha");
    // CRLF and a boundary-like line inside the content must pass through untouched.
    writeFile(files[1], "\r\n--x\r\n");
    writeFile(files[2], {});
    Browser browser;
    browser.address = listener.address();
    browser.path = QStringLiteral("Photos été");
    QVERIFY(Browser::finishes(
        [&](std::function<void()> done) { browser.client->uploadFiles(files, {}, done); }));

    const auto [headers, body] = findRequest(listener, "POST /api/upload HTTP/1.1");
    const QByteArray type = headerValue(headers, "content-type");
    QVERIFY2(type.startsWith("multipart/form-data; boundary="), type);
    // mid(30) skips the 30 characters of "multipart/form-data; boundary=".
    const QByteArray boundary = type.mid(30);
    QVERIFY(boundary.size() >= 16);
    QCOMPARE(headerValue(headers, "content-length").toLongLong(), body.size());
    const QByteArray dash = "--" + boundary + "\r\n";
    // Each file is preceded by a "paths" part holding browser.path joined with the file name. A
    // non-ASCII path adds a utf-8 charset and binary transfer encoding.
    const QByteArray utf8Path =
        "content-disposition: form-data; name=\"paths\"\r\n"
        "content-type: text/plain; charset=utf-8\r\n"
        "content-transfer-encoding: binary\r\n\r\n";
    const QByteArray fileHeader =
        "content-type: application/octet-stream\r\n"
        "content-disposition: form-data; name=\"files\"; filename=";
    // In a filename, the quote becomes %22 and the newline becomes %0D%0A, while the paths part
    // keeps the raw newline. The empty file appears as the header's blank line directly followed
    // by the part's closing CRLF. The final boundary ends with "--".
    const QByteArray expected =
        dash + utf8Path + QStringLiteral("Photos été/a.txt").toUtf8() + "\r\n" +  //
        dash + fileHeader + "\"a.txt\"\r\n\r\nalpha\r\n" +                        //
        dash + utf8Path + QStringLiteral("Photos été/é \"q\".bin").toUtf8() + "\r\n" + dash +
        fileHeader + QStringLiteral("\"é %22q%22.bin\"").toUtf8() + "\r\n\r\n\r\n--x\r\n\r\n" +  //
        dash + utf8Path + QStringLiteral("Photos été/line\nbreak").toUtf8() + "\r\n" + dash +
        fileHeader + "\"line%0D%0Abreak\"\r\n\r\n\r\n" +  //
        "--" + boundary + "--\r\n";
    QCOMPARE(body, expected);
    // A listing follows the upload.
    QVERIFY(listener.sawRequestLine("GET /api/files "));

    // An ASCII path carries no charset headers.
    listener.requests.clear();
    browser.path.clear();
    QVERIFY(Browser::finishes(
        [&](std::function<void()> done) { browser.client->uploadFiles({files[0]}, {}, done); }));
    const auto [asciiHeaders, asciiBody] = findRequest(listener, "POST /api/upload ");
    const QByteArray asciiBoundary = headerValue(asciiHeaders, "content-type").mid(30);
    // With the root as the path, the paths part is just the file name, with only a
    // content-disposition header.
    QCOMPARE(asciiBody,
             "--" + asciiBoundary +
                 "\r\ncontent-disposition: form-data; name=\"paths\"\r\n\r\na.txt\r\n--" +
                 asciiBoundary + "\r\n" + fileHeader + "\"a.txt\"\r\n\r\nalpha\r\n--" +
                 asciiBoundary + "--\r\n");
  }

  // The JSON requests as sent, each followed by a listing, whatever the answer.
  void jsonRequests() {
    RawListener listener;
    // Delete is refused with 403, other POSTs succeed, and every GET lists one entry.
    listener.answer = [](const QByteArray& request) {
      if (request.startsWith("POST /api/delete ")) {
        return RawListener::reply("403 Forbidden", "text/plain",
                                  "Accès interdit ou fichier absent");
      }
      if (request.startsWith("POST ")) {
        return RawListener::reply("200 OK", "application/json", R"({"status":"ok"})");
      }
      return RawListener::reply("200 OK", "application/json",
                                R"([{"type":"file","path":"docs/a.txt","name":"a.txt"}])");
    };
    Browser browser;
    browser.address = listener.address();
    browser.path = "docs";
    const QJsonObject entry{{"type", "file"}, {"path", "docs/a.txt"}, {"name", "a.txt"}};
    // The content type and body are joined with a space so one comparison checks both.
    const auto sent = [&](const QByteArray& route) {
      const auto [headers, body] = findRequest(listener, "POST " + route + " ");
      return headerValue(headers, "content-type") + ' ' + body;
    };

    // Names that are not sent: the dialog stays open.
    QVERIFY(!browser.client->renameEntry(entry, "  a.txt "));
    QVERIFY(!browser.client->renameEntry(entry, "   "));
    QVERIFY(!browser.client->createFolder(" \t "));
    QCOMPARE(browser.loadingShown.size(), 0);

    bool accepted = false;
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      // Differs only in case from the current name, so it is accepted and sent trimmed.
      accepted = browser.client->renameEntry(entry, "  A.txt ", done);
    }));
    QVERIFY(accepted);
    QCOMPARE(sent("/api/rename"),
             QByteArray(R"(application/json {"oldPath":"docs/a.txt","newName":"A.txt"})"));
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      // The new path joins browser.path with the trimmed name; the inner slash is kept.
      accepted = browser.client->createFolder(QStringLiteral(" x/é "), done);
    }));
    QCOMPARE(sent("/api/mkdir"),
             QStringLiteral(R"(application/json {"path":"docs/x/é"})").toUtf8());
    browser.path.clear();
    // At the root, the path sent is the name alone.
    QVERIFY(Browser::finishes(
        [&](std::function<void()> done) { browser.client->createFolder("top", done); }));
    QVERIFY(listener.requests.last().startsWith("GET /api/files "));

    // A refused delete is followed by a listing that still holds the entry; no message.
    browser.entries = QJsonArray();
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      // An entry without "path" sends "path": null.
      browser.client->deleteEntry(QJsonObject{{"type", "file"}, {"name", "nameless"}}, done);
    }));
    QCOMPARE(sent("/api/delete"), QByteArray(R"(application/json {"path":null})"));
    QCOMPARE(browser.paths(), QStringList{"docs/a.txt"});
    QCOMPARE(browser.messages, QStringList());
    int listings = 0;
    for (const QByteArray& request : listener.requests) {
      listings += request.startsWith("GET /api/files ");
    }
    // Rename, two mkdirs and the delete each started one listing. The refused calls started none.
    QCOMPARE(listings, 4);

    // The question's wording depends on the entry's type; the folder wording also mentions its
    // content.
    QCOMPARE(RemoteShareClient::deleteQuestion(QJsonObject{{"type", "folder"}, {"name", "docs"}}),
             QStringLiteral("Voulez-vous vraiment supprimer définitivement ce dossier et son "
                            "contenu : \"docs\" ?"));
    QCOMPARE(
        RemoteShareClient::deleteQuestion(entry),
        QStringLiteral("Voulez-vous vraiment supprimer définitivement ce fichier : \"a.txt\" ?"));
  }

  // Rename in letter case only, and a nested new folder, on a real share.
  void changesOnShare() {
    Browser browser;
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    browser.path = "docs";
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      // A rename that changes only the case, on the real share.
      QVERIFY(browser.client->renameEntry(
          QJsonObject{{"type", "file"}, {"path", "docs/b.txt"}, {"name", "b.txt"}}, "B.txt", done));
    }));
    QVERIFY(QFile::exists(sharedFile("docs/B.txt")));
    QVERIFY(!QFile::exists(sharedFile("docs/b.txt")));
    QVERIFY(Browser::finishes(
        [&](std::function<void()> done) { QVERIFY(browser.client->createFolder("x/y", done)); }));
    // A nested folder is created in one call and shows up in the listing that follows.
    QVERIFY(QFileInfo(sharedFile("docs/x/y")).isDir());
    QVERIFY(browser.paths().contains("docs/x/y"));
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      browser.client->deleteEntry(QJsonObject{{"type", "folder"}, {"path", "docs"}}, done);
    }));
    QVERIFY(!QFile::exists(sharedFile("docs")));
    // Deleting docs removes its whole subtree, from disk and from the listing.
    QCOMPARE(browser.paths(), QStringList{"pic.png"});
  }

  // An upload that cannot be sent says so, and no listing follows.
  void uploadFailures() {
    QTemporaryDir local;
    writeFile(local.filePath("a.txt"), "alpha");
    Browser browser;
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    QVERIFY(browser.fetch());
    // The number of state changes is taken before the failing uploads, which must add none.
    const qsizetype changes = browser.loadingShown.size();
    _server.reset();  // the machine went away
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      browser.client->uploadFiles({local.filePath("a.txt")}, {}, done);
    }));
    // A transport failure is reported through the message callback.
    QCOMPARE(browser.messages, QStringList{"Échec de l'envoi du fichier."});
    QCOMPARE(browser.loadingShown.size(), changes);

    // A picked file that can no longer be read.
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      // A file that cannot be read produces a second message, and again no listing.
      browser.client->uploadFiles({local.filePath("gone.txt")}, {}, done);
    }));
    QCOMPARE(browser.messages.size(), 2);
    QCOMPARE(browser.loadingShown.size(), changes);
  }
  // The window's state record forwards to the client and shows what it does.
  void throughTheWindowState() {
    // Qt's test mode keeps standard paths away from the user's real folders.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settings;
    Preferences::resetForTesting();
    Preferences::setLocation(settings.filePath("preferences.ini"));
    UpdateResponder responder;
    // Any request the window makes through ApiService goes to the local responder.
    ApiService::setEndpointForTesting(responder.url());
    MainWindow window;
    MainWindowState& state = window.state();
    QCOMPARE(MainWindowState::_cleanBaseUrl("host//"), QStringLiteral("http://host"));

    // Blanks and a trailing slash in the box are cleaned before the fetch.
    state._remoteAddressController->setText(QStringLiteral(" 127.0.0.1:%1/ ").arg(_port));
    QVERIFY(Browser::finishes([&](std::function<void()> done) { state._fetchRemoteShare(done); }));
    QCOMPARE(state._remoteEntries.size(), 3);
    QCOMPARE(state._remoteLoading, false);
    QTRY_VERIFY_WITH_TIMEOUT(
        state._remoteSocket && state._remoteSocket->state() == QAbstractSocket::ConnectedState,
        kWait);
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{1}, kWait);

    state._remotePath = QStringLiteral("docs");
    // "server_stopped" through the state record clears the path and entries and sets the error.
    _server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(state._remoteError.has_value(), kWait);
    QCOMPARE(*state._remoteError,
             QStringLiteral("Le serveur distant a été arrêté par son utilisateur."));
    QCOMPARE(state._remotePath, QString());
    QVERIFY(state._remoteEntries.isEmpty());

    QTemporaryDir local;
    writeFile(local.filePath("a.txt"), "alpha");
    // The server is already stopped, so this upload fails.
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      state.remoteClient().uploadFiles({local.filePath("a.txt")}, {}, done);
    }));
    // Through the window, the client's message reaches the message bar.
    QCOMPARE(state.window()->messageBar()->text(), QStringLiteral("Échec de l'envoi du fichier."));
    QVERIFY(state.window()->messageBar()->isShowing());
  }
};

// Creates the application object and runs every private slot, each between init and cleanup. The
// moc include follows because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(RemoteShareTest)
#include "remote_share_test.moc"
