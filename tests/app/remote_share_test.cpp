/*
 * Exercises RemoteShareClient against two loopback remotes: a real LocalServer serving a temporary
 * folder, and RawListener, a bare TCP listener whose replies each test scripts. Browser owns the
 * fields the client writes into. It hands the client callbacks that record the loading flag after
 * each state change and every message, so tests can check what the window would show. Each test
 * sets Browser::address, calls fetch() and waits for the completion callback, then checks entries,
 * error, path and the update channel. init() builds a fresh folder and server before each test,
 * and cleanup() drops the server before its folder.
 */
#include "main/remote_share_client.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>
#include <memory>

#include "main/remote_listing.h"
#include "server/local_server.h"

using namespace pelmar;

namespace {

// Milliseconds; the upper bound for every wait in this file, so a hung client fails a test instead
// of stalling it.
constexpr int kWait = 15000;  // generous: the machine may be busy

// The error expected whenever no usable listing comes back; the failures table expects it for
// every row except the HTTP error statuses.
const QString kUnreachable =
    QStringLiteral("Impossible de joindre le serveur distant. Vérifiez l'adresse IP.");

// A loopback HTTP listener that records every request as raw bytes and answers each with what
// `answer` returns for it (nothing: it stays silent).
class RawListener : public QObject {
 public:
  // Called once for each complete request; an empty result, or no function set, means nothing is
  // written back for that request.
  std::function<QByteArray(const QByteArray& request)> answer;
  // Every complete request in arrival order, header and body included, whether or not it was
  // answered.
  QList<QByteArray> requests;

  // Listens on a loopback port chosen by the system. Each connection gets its own buffer, held by
  // shared_ptr because the readyRead lambda outlives this scope, and consume() cuts whole requests
  // from it.
  RawListener() {
    _server.listen(QHostAddress::LocalHost);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
      // Drains every pending connection, since one newConnection signal can stand for several.
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        // The socket is the context object, so this lambda is disconnected once that socket is
        // destroyed.
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          buffer->append(socket->readAll());
          consume(socket, *buffer);
        });
      }
    });
  }
  int port() const { return _server.serverPort(); }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
  // True if any recorded request begins with `start`, for example the request line "GET /ws
  // HTTP/1.1".
  bool sawRequestLine(const QByteArray& start) const {
    return std::any_of(requests.begin(), requests.end(),
                       [&](const QByteArray& request) { return request.startsWith(start); });
  }

  // Builds a whole HTTP/1.1 response with content-length taken from the body: reply("200 OK",
  // "text/plain", "hi") ends its header with "content-length: 2", then a blank line and "hi".
  static QByteArray reply(const QByteArray& status, const QByteArray& type,
                          const QByteArray& body) {
    return "HTTP/1.1 " + status + "\r\ncontent-type: " + type +
           "\r\ncontent-length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
  }

 private:
  // Handles as many whole requests as the buffer holds, answering each in turn. It stops at the
  // first incomplete one and leaves its bytes for the next read, so both split requests and
  // several requests in one read work.
  void consume(QTcpSocket* socket, QByteArray& buffer) {
    for (;;) {
      const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
      if (headerEnd < 0) return;
      // With no content-length header, the body is taken as empty.
      qsizetype length = 0;
      for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
        if (line.toLower().startsWith("content-length:")) {
          // Header names are matched case-insensitively; 15 skips the characters of
          // "content-length:", and a value that is not a number gives 0.
          length = line.mid(15).trimmed().toLongLong();
        }
      }
      // Example: a header ending at 100 with length 5 needs 109 bytes, which is 100 of header, 4
      // for the blank-line separator and 5 of body.
      if (buffer.size() < headerEnd + 4 + length) return;
      const QByteArray request = buffer.left(headerEnd + 4 + length);
      buffer.remove(0, request.size());
      requests.append(request);
      const QByteArray response = answer ? answer(request) : QByteArray();
      if (!response.isEmpty()) socket->write(response);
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
  // Set and cleared by the client; the tests read a null pointer as meaning no channel.
  std::unique_ptr<QWebSocket> socket;
  QString address;
  QList<bool> loadingShown;  // `loading` after each state change
  QStringList messages;
  std::unique_ptr<RemoteShareClient> client;

  // The client gets a pointer to each field and a getter that reads address at call time, so a
  // test may change it between fetches. It also gets a wrapper that runs each change and then logs
  // loading, and a sink for messages.
  Browser() {
    client = std::make_unique<RemoteShareClient>(RemoteShareClient::Fields{
        &entries, &path, &loading, &error, &socket, [this] { return address; },
        [this](const std::function<void()>& change) {
          change();
          loadingShown.append(loading);
        },
        [this](const QString& text) { messages.append(text); }});
  }
  // The client goes first, while the fields it points to still exist; then any channel it left
  // open is closed.
  ~Browser() {
    client.reset();
    if (socket) socket->close();
  }

  // Runs `start` with a completion callback and waits for it.
  static bool finishes(const std::function<void(std::function<void()>)>& start) {
    // The flag is shared so the callback stays valid if it fires after the wait has given up.
    // qWaitFor keeps the event loop running, which lets network replies arrive; the result is
    // false if the callback has not run within kWait.
    auto finished = std::make_shared<bool>(false);
    start([finished] { *finished = true; });
    return QTest::qWaitFor([finished] { return *finished; }, kWait);
  }
  // Starts one listing and reports whether its completion callback ran in time.
  bool fetch() {
    return finishes([this](std::function<void()> done) { client->_fetchRemoteShare(done); });
  }
  bool channelOpen() const { return socket && socket->state() == QAbstractSocket::ConnectedState; }
  QStringList paths() const {
    QStringList list;
    // Reads each entry's "path" field; an entry without one gives an empty string.
    for (const QJsonValue& entry : entries) list.append(entry[QLatin1String("path")].toString());
    return list;
  }
};

// Creates missing parent folders first. A failed QVERIFY only returns from this helper, so the
// calling test carries on.
void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// Text that is not a JSON array gives an empty array.
QJsonArray jsonArray(const char* text) {
  return QJsonDocument::fromJson(text).array();
}

}  // namespace

class RemoteShareTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> _shared;
  std::shared_ptr<LocalServer> _server;
  int _port = 0;

  QString sharedFile(const QString& relative) const { return _shared->filePath(relative); }

 private slots:
  // Runs before each test. With docs/b.txt and pic.png written, a full listing reads docs,
  // docs/b.txt, pic.png.
  void init() {
    _shared = std::make_unique<QTemporaryDir>();
    writeFile(sharedFile(QStringLiteral("docs/b.txt")), "b");
    writeFile(sharedFile(QStringLiteral("pic.png")), "not really a picture");
    _server = std::make_shared<LocalServer>(_shared->path().toStdString(), [] {});
    _port = _server->start();
  }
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

  // As the rows show, http becomes ws and https becomes wss, and a port equal to the scheme's
  // default (80, 443) is dropped while others stay. The base's path is replaced by /ws, and the
  // blank base "http:" gives an empty URL.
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
    browser.address = QStringLiteral("127.0.0.1:%1/").arg(_port);
    // A stale error, so the test can check that a successful listing clears it.
    browser.error = QStringLiteral("old error");
    QVERIFY(browser.fetch());
    // The first state change must already show loading.
    QCOMPARE(browser.loadingShown.value(0), true);
    QCOMPARE(browser.loading, false);
    QCOMPARE(browser.error, std::nullopt);
    QCOMPARE(browser.paths(), (QStringList{"docs", "docs/b.txt", "pic.png"}));
    QVERIFY(browser.client->listing());
    QCOMPARE(browser.client->listing()->entries(), browser.entries);
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);
    // Waiting until the server counts this client makes sure the refresh below reaches it.
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{1}, kWait);

    // Added after the first listing, so it can only appear through the listing that the refresh
    // notice starts.
    writeFile(sharedFile(QStringLiteral("docs/new.txt")), "new");
    _server->broadcastRefresh();
    QTRY_VERIFY_WITH_TIMEOUT(browser.paths().contains(QStringLiteral("docs/new.txt")), kWait);
    // The listing that "refresh" started replaced the channel with a new one.
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);

    // A subfolder is opened first so the stop notice can be seen to bring the path back to the
    // root.
    browser.path = QStringLiteral("docs");
    _server->stop();
    QTRY_COMPARE_WITH_TIMEOUT(
        browser.error, QStringLiteral("Le serveur distant a été arrêté par son utilisateur."),
        kWait);
    QVERIFY(browser.entries.isEmpty());
    QCOMPARE(browser.path, QString());
    QVERIFY(!browser.socket);
    QCOMPARE(browser.client->listing()->size(), 0);
  }

  // A failed listing leaves the listing that was on screen.
  void failures_data() {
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
    // Only the 404, 500, html and object rows get replies; the rest stay silent, though the
    // capital, blank and closed rows never reach this listener.
    listener.answer = [remote](const QByteArray&) -> QByteArray {
      if (remote == "404") return RawListener::reply("404 Not Found", "text/plain", "Not Found");
      if (remote == "500") return RawListener::reply("500 Oops", "text/plain", "Oops");
      if (remote == "html") return RawListener::reply("200 OK", "text/html", "<html></html>");
      if (remote == "object") return RawListener::reply("200 OK", "application/json", "{}");
      return {};
    };
    Browser browser;
    // A listing already on screen, which every failure must leave in place.
    browser.entries = jsonArray(R"([{"type":"file","path":"kept.txt","name":"kept.txt"}])");
    if (remote == "capital") {
      browser.address = QStringLiteral("HTTP://127.0.0.1:%1").arg(_port);
    } else if (remote == "blank") {
      browser.address = QString();
    } else if (remote == "closed") {
      QTcpServer probe;  // a port known to be free once closed
      QVERIFY(probe.listen(QHostAddress::LocalHost));
      browser.address = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
      probe.close();
    } else {
      browser.address = listener.address();
    }
    QVERIFY(browser.fetch());
    // A failure also shows loading first and clears it at the end.
    QCOMPARE(browser.loadingShown.value(0), true);
    QCOMPARE(browser.loading, false);
    QCOMPARE(browser.error, error);
    QCOMPARE(browser.paths(), QStringList{"kept.txt"});
    QVERIFY(!browser.socket);
  }

  // The listing is asked under the base's path; the channel lives at the root.
  void baseWithPath() {
    RawListener listener;
    // Answers only the listing path under /share; every other request, the channel's included,
    // gets no reply.
    listener.answer = [](const QByteArray& request) -> QByteArray {
      if (request.startsWith("GET /share/api/files ")) {
        return RawListener::reply("200 OK", "application/json", R"([{"path":"a","name":"a"}])");
      }
      return {};
    };
    Browser browser;
    // Trailing slashes are dropped, so the listing goes to /share/api/files, while the channel is
    // asked at /ws on the root.
    browser.address = listener.address() + QStringLiteral("/share//");
    QVERIFY(browser.fetch());
    QCOMPARE(browser.paths(), QStringList{"a"});
    QTRY_VERIFY_WITH_TIMEOUT(listener.sawRequestLine("GET /ws HTTP/1.1"), kWait);
    // The Host header carries the address and port without the path.
    QVERIFY(listener.requests.first().contains("\r\nHost: " + listener.address().toUtf8()));
  }

  // Listings are not serialised: the first to complete ends the loading state, the last to
  // complete decides what is listed.
  void overlappingListings() {
    // Never answers, so the first listing stays pending.
    RawListener silent;
    Browser browser;
    browser.address = silent.address();
    auto slowDone = std::make_shared<bool>(false);
    // Started without waiting. The address is changed before the second fetch, which reads it
    // afresh.
    browser.client->_fetchRemoteShare([slowDone] { *slowDone = true; });
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    QVERIFY(browser.fetch());
    QCOMPARE(browser.loading, false);
    QCOMPARE(browser.paths().size(), 3);
    // The fast listing has finished and ended loading while the silent one is still pending.
    QVERIFY(!*slowDone);
    QTRY_VERIFY_WITH_TIMEOUT(*slowDone, kWait);
    // When the silent listing finally fails, its error is shown but the three entries stay.
    QCOMPARE(browser.error, kUnreachable);
    QCOMPARE(browser.paths().size(), 3);
  }

  // A remote that goes away without a word leaves the screen as it was until the next listing.
  void remoteGoneSilently() {
    Browser browser;
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    QVERIFY(browser.fetch());
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);
    _server.reset();  // closed without notices
    QTRY_VERIFY_WITH_TIMEOUT(!browser.channelOpen(), kWait);
    // The channel closing on its own sets no error and clears nothing.
    QCOMPARE(browser.error, std::nullopt);
    QCOMPARE(browser.paths().size(), 3);
    // The next listing finds no server and says so, keeping the old entries.
    QVERIFY(browser.fetch());
    QCOMPARE(browser.error, kUnreachable);
    QCOMPARE(browser.paths().size(), 3);
  }
};

QTEST_GUILESS_MAIN(RemoteShareTest)
#include "remote_share_test.moc"
