/*
 * Tests RemoteShareClient, which turns the address box's text into a base URL, lists the share
 * with GET api/files, keeps one LiveChannel at the share's "/ws" that makes it list again on a
 * refresh and show an error when the share stops, and sends rename, new-folder, delete and upload
 * requests, each answered one followed by a listing. Each test runs against a LocalServer started
 * by init on a temporary folder holding docs/b.txt and pic.png, or against RawListener, a loopback
 * HTTP stub that records every raw request and answers it or holds it. Browser wraps a client,
 * feeds it an address string, and records the loading flag at each change and each message shown.
 * RemoteListing's decoding and formatting and RemoteFolderModel's rows are checked too.
 */
#include "main/remote/remote_share_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "api_service/api_service.h"
#include "main/platform/preferences.h"
#include "main/remote/live_channel.h"
#include "main/remote/remote_listing.h"
#include "main/window/main_window.h"
#include "main/window/main_window_state.h"
#include "main/window/message_bar.h"
#include "server/local_server.h"
#include "support/state_probes.h"
#include "support/update_responder.h"

using namespace pelmar;

namespace {

constexpr int kWait = 15000;  // generous: the machine may be busy

// What the client shows when a listing cannot be used: nothing answered, the address was unusable,
// or the answer was not a JSON array.
const QString kUnreachable =
    QStringLiteral("Impossible de joindre le serveur distant. Vérifiez l'adresse IP.");

// A loopback HTTP listener that records every request as raw bytes and answers each with what
// `answer` returns for it (nothing: it stays silent).
class RawListener : public QObject {
 public:
  // Returning an empty array means the request is held unanswered, its socket kept in `held`.
  std::function<QByteArray(const QByteArray& request)> answer;
  // Each whole request, header block and body, in the order it was completed.
  QList<QByteArray> requests;
  // The connections of the requests left unanswered, in order, to answer later.
  QList<QPointer<QTcpSocket>> held;

  RawListener() {
    _server.listen(QHostAddress::LocalHost);
    // Each connection gets its own buffer, shared with its readyRead handler, because a read may
    // hold part of a request or several; the handler's context is the socket, so it goes with it.
    connect(&_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          buffer->append(socket->readAll());
          consume(socket, *buffer);
        });
      }
    });
  }
  int port() const { return _server.serverPort(); }
  // Counts the requests starting with `start`, for instance how many listings were asked.
  int count(const QByteArray& start) const {
    return static_cast<int>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const QByteArray& request) { return request.startsWith(start); }));
  }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
  bool sawRequestLine(const QByteArray& start) const {
    return std::any_of(requests.begin(), requests.end(),
                       [&](const QByteArray& request) { return request.startsWith(start); });
  }

  // Builds a complete answer with a content-length, so the client knows where the body ends on a
  // connection kept open.
  static QByteArray reply(const QByteArray& status, const QByteArray& type,
                          const QByteArray& body) {
    return "HTTP/1.1 " + status + "\r\ncontent-type: " + type +
           "\r\ncontent-length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
  }

 private:
  // Takes whole requests off the front of `buffer`, as many as it holds: with the blank line at
  // offset 100 and a content-length of 5, it waits for 109 bytes. A request without content-length
  // has no body.
  void consume(QTcpSocket* socket, QByteArray& buffer) {
    for (;;) {
      const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
      if (headerEnd < 0) {
        return;
      }
      qsizetype length = 0;
      for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
        if (line.toLower().startsWith("content-length:")) {
          // "content-length:" is 15 characters; the header name is matched without regard to case.
          length = line.mid(15).trimmed().toLongLong();
        }
      }
      if (buffer.size() < headerEnd + 4 + length) {
        return;
      }
      const QByteArray request = buffer.left(headerEnd + 4 + length);
      buffer.remove(0, request.size());
      requests.append(request);
      // Several held requests on one connection put the same socket in `held` more than once.
      const QByteArray response = answer ? answer(request) : QByteArray();
      if (!response.isEmpty()) {
        socket->write(response);
      } else {
        // QPointer, so a socket the client let go and Qt deleted reads as null instead of
        // dangling.
        held.append(socket);
      }
    }
  }

  QTcpServer _server;
};

// A client of its own, with the address box's text in `address`, and what it showed and said.
struct Browser {
  // The client calls the given function each time it needs the address, so a test may change this
  // string between listings.
  QString address;
  QList<bool> loadingShown;  // `loading` after each change
  QStringList messages;
  std::unique_ptr<RemoteShareClient> client;

  Browser() {
    // Every `changed` signal records whether the client was loading at that moment.
    client = std::make_unique<RemoteShareClient>([this] { return address; });
    QObject::connect(client.get(), &RemoteShareClient::changed,
                     [this] { loadingShown.append(client->isLoading()); });
    QObject::connect(client.get(), &RemoteShareClient::message,
                     [this](const QString& text) { messages.append(text); });
  }

  QJsonArray entries() const {
    // No listing yet gives an empty array.
    return client->listing() ? client->listing()->toJsonArray() : QJsonArray();
  }
  const QString& path() const { return client->path(); }
  bool loading() const { return client->isLoading(); }
  const std::optional<QString>& error() const { return client->error(); }
  const LiveChannel* socket() const { return client->channel(); }

  // Runs `start` with a completion callback and waits for it.
  static bool finishes(const std::function<void(std::function<void()>)>& start) {
    // The flag lives on the heap, so a callback coming after the wait gave up does not write into
    // a finished stack frame; false when the callback does not come within kWait.
    auto finished = std::make_shared<bool>(false);
    start([finished] { *finished = true; });
    return QTest::qWaitFor([finished] { return *finished; }, kWait);
  }
  bool fetch() {
    // A listing of the address now in `address`, waited for to its end.
    return finishes([this](std::function<void()> done) { client->_fetchRemoteShare(done); });
  }
  bool channelOpen() const { return socket() && socket()->state() == LiveChannel::State::Open; }
  QStringList paths() const {
    QStringList list;
    for (const QJsonValue& entry : entries()) {
      list.append(entry[QLatin1String("path")].toString());
    }
    return list;
  }
};

void writeFile(const QString& path, const QByteArray& content) {
  // Makes the parent folders first; a failed open stops the calling test through QVERIFY.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
}

QByteArray fileHash(const QString& path) {
  QFile file(path);
  // A file that cannot be read gives an empty hash.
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
    const qsizetype end = request.indexOf("\r\n\r\n");
    // The header block keeps its last line's CRLF; the body starts after the blank line. No
    // matching request gives two empty arrays.
    return {request.left(end + 2), request.mid(end + 4)};
  }
  return {};
}

QByteArray headerValue(const QByteArray& headers, const QByteArray& name) {
  for (const QByteArray& line : headers.split('\n')) {
    // Names compare without case: "Content-Type: x" asked as "content-type" gives "x". A request
    // line never matches a name.
    if (line.toLower().startsWith(name.toLower() + ':')) {
      return line.mid(name.size() + 1).trimmed();
    }
  }
  return {};
}

QJsonArray jsonArray(const char* text) {
  // Text that is not a JSON array gives an empty array.
  return QJsonDocument::fromJson(text).array();
}

}  // namespace

class RemoteShareTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> _shared;
  // Shared so tests can drop it at any time, which stops the share without a word to its clients.
  std::shared_ptr<LocalServer> _server;
  int _port = 0;

  QString sharedFile(const QString& relative) const { return _shared->filePath(relative); }

 private slots:
  void init() {
    _shared = std::make_unique<QTemporaryDir>();
    writeFile(sharedFile(QStringLiteral("docs/b.txt")), "b");
    writeFile(sharedFile(QStringLiteral("pic.png")), "not really a picture");
    // The share serves `_shared`; start() answers with the port it listens on.
    _server = std::make_shared<LocalServer>(_shared->path().toStdString(), [] {});
    _port = _server->start();
  }
  void cleanup() {
    // The share goes before the folder it serves.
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
    // ws for http and wss for https; the port is left out only where it is the scheme's own (443
    // for https, 80 for http), any path is replaced by /ws, and "http:" gives an empty address.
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
    // The trailing slash is trimmed by the client, as in cleanBaseUrl.
    browser.address = QStringLiteral("127.0.0.1:%1/").arg(_port);
    // An error left from before must be cleared by a listing that succeeds.
    RemoteBrowserProbe::setError(*browser.client, QStringLiteral("old error"));
    QVERIFY(browser.fetch());
    // The first change showed loading; by the end it is off.
    QCOMPARE(browser.loadingShown.value(0), true);
    QCOMPARE(browser.loading(), false);
    QCOMPARE(browser.error(), std::nullopt);
    // One listing holds the whole tree, the folder "docs" itself included, in this order.
    QCOMPARE(browser.paths(), (QStringList{"docs", "docs/b.txt", "pic.png"}));
    QVERIFY(browser.client->listing());
    QVERIFY(browser.client->hasEntries());
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);
    // The share counts the client's channel; one client means one channel.
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{1}, kWait);

    writeFile(sharedFile(QStringLiteral("docs/new.txt")), "new");
    // The share tells its clients to refresh; the new file must show without any fetch by the
    // test.
    _server->broadcastRefresh();
    QTRY_VERIFY_WITH_TIMEOUT(browser.paths().contains(QStringLiteral("docs/new.txt")), kWait);
    // The listing that "refresh" started replaced the channel with a new one.
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{1}, kWait);

    // Inside docs when the share stops, so the reset to the root folder can be seen.
    browser.client->openFolder(QStringLiteral("docs"));
    _server->stop();
    QTRY_COMPARE_WITH_TIMEOUT(
        browser.error(), QStringLiteral("Le serveur distant a été arrêté par son utilisateur."),
        kWait);
    QVERIFY(browser.entries().isEmpty());
    QCOMPARE(browser.path(), QString());
    // The channel is let go, and the listing is kept as an empty one, not dropped.
    QVERIFY(!browser.socket());
    QCOMPARE(browser.client->listing()->size(), 0);
  }

  // A failed listing leaves the listing that was on screen.
  void failures_data() {
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("error");
    // The capital scheme and the blank box give unusable addresses and reach no server at all.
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
    // Answers by row; "silent" and the rows that never reach the listener answer nothing, holding
    // the request.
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
    // A listing already on screen, which a failure must leave as it is.
    RemoteBrowserProbe::setEntries(
        *browser.client, jsonArray(R"([{"type":"file","path":"kept.txt","name":"kept.txt"}])"));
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
    QCOMPARE(browser.loadingShown.value(0), true);
    QCOMPARE(browser.loading(), false);
    QCOMPARE(browser.error(), error);
    QCOMPARE(browser.paths(), QStringList{"kept.txt"});
    // No channel is opened after a failed listing.
    QVERIFY(!browser.socket());
  }

  // The listing is asked under the base's path; the channel lives at the root.
  void baseWithPath() {
    RawListener listener;
    listener.answer = [](const QByteArray& request) -> QByteArray {
      // Only the listing under /share is answered; the channel's request is held.
      if (request.startsWith("GET /share/api/files ")) {
        return RawListener::reply("200 OK", "application/json", R"([{"path":"a","name":"a"}])");
      }
      return {};
    };
    Browser browser;
    // The doubled trailing slash is dropped, leaving /share as the base path.
    browser.address = listener.address() + QStringLiteral("/share//");
    QVERIFY(browser.fetch());
    QCOMPARE(browser.paths(), QStringList{"a"});
    QTRY_VERIFY_WITH_TIMEOUT(listener.sawRequestLine("GET /ws HTTP/1.1"), kWait);
    // The listing is the first request, and its Host header carries the address with its port.
    QVERIFY(listener.requests.first().contains("\r\nHost: " + listener.address().toUtf8()));
  }

  // Listings asked for while one runs are folded into one more that follows it; a failure
  // that a newer listing follows is not shown, and each caller hears of the listing sent
  // after it asked.
  void foldedListings_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QStringList>("between");
    // The first answer is either a listing or a 500; `between` is what must be on screen once it
    // is in.
    QTest::newRow("first listed") << RawListener::reply("200 OK", "application/json",
                                                        R"([{"path":"one","name":"one"}])")
                                  << QStringList{"one"};
    QTest::newRow("first failed") << RawListener::reply("500 Oops", "text/plain", "Oops")
                                  << QStringList{"kept"};
  }
  void foldedListings() {
    QFETCH(QByteArray, first);
    QFETCH(QStringList, between);
    RawListener listener;  // listings wait to be answered; no channel
    // The channel is refused with 404, so only listings reach the held list.
    listener.answer = [](const QByteArray& request) {
      return request.startsWith("GET /ws ") ? RawListener::reply("404 Not Found", "text/plain", "")
                                            : QByteArray();
    };
    Browser browser;
    RemoteBrowserProbe::setEntries(*browser.client, jsonArray(R"([{"path":"kept"}])"));
    browser.address = listener.address();
    auto firstDone = std::make_shared<bool>(false);
    auto laterDone = std::make_shared<int>(0);
    // The first listing is held unanswered, then five more are asked while it runs.
    browser.client->_fetchRemoteShare([firstDone] { *firstDone = true; });
    QTRY_COMPARE_WITH_TIMEOUT(listener.held.size(), 1, kWait);
    for (int i = 0; i < 5; ++i) {
      browser.client->_fetchRemoteShare([laterDone] { ++*laterDone; });
    }
    QTest::qWait(50);
    // None of the five was sent yet: they wait for the first to end.
    QCOMPARE(listener.count("GET /api/files "), 1);

    // Answering the first ends it alone: its caller hears, the five do not; a failed first shows
    // no error, since a newer listing follows, and loading stays on.
    listener.held[0]->write(first);
    QTRY_VERIFY_WITH_TIMEOUT(*firstDone, kWait);
    QCOMPARE(*laterDone, 0);
    QCOMPARE(browser.paths(), between);
    QCOMPARE(browser.error(), std::nullopt);
    QVERIFY(browser.loading());

    // The five were folded into one second listing.
    QTRY_COMPARE_WITH_TIMEOUT(listener.count("GET /api/files "), 2, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(listener.held.size(), 2, kWait);
    listener.held[1]->write(
        RawListener::reply("200 OK", "application/json", R"([{"path":"two","name":"two"}])"));
    // All five callers hear of that one listing, and no third is sent.
    QTRY_COMPARE_WITH_TIMEOUT(*laterDone, 5, kWait);
    QCOMPARE(browser.paths(), QStringList{"two"});
    QCOMPARE(browser.error(), std::nullopt);
    QVERIFY(!browser.loading());
    QCOMPARE(listener.count("GET /api/files "), 2);
  }

  // A listing that the share says is unchanged (304) keeps the one on screen, decoded once;
  // a share without validators is asked plainly. Listings accept gzip.
  void unchangedListing() {
    Browser browser;
    int applied = 0;
    QObject::connect(browser.client.get(), &RemoteShareClient::listingApplied,
                     [&applied] { ++applied; });
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    // The share's first answer is applied once; the second fetch leaves the same listing object in
    // place.
    QVERIFY(browser.fetch());
    const auto listing = browser.client->listing();
    QVERIFY(browser.fetch());
    QCOMPARE(applied, 1);
    QCOMPARE(browser.client->listing(), listing);
    QCOMPARE(browser.paths().size(), 3);
    QCOMPARE(browser.error(), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);
    writeFile(sharedFile("new.txt"), "n");
    _server->broadcastRefresh();
    // A refresh after a real change is applied, making two.
    QTRY_VERIFY_WITH_TIMEOUT(browser.paths().contains("new.txt"), kWait);
    QCOMPARE(applied, 2);

    // A stub with no validators in its answers: each listing must be asked in full, without
    // If-None-Match.
    RawListener plain;
    plain.answer = [](const QByteArray& request) {
      return request.startsWith("GET /api/files ")
                 ? RawListener::reply("200 OK", "application/json", R"([{"path":"a"}])")
                 : QByteArray();
    };
    browser.address = plain.address();
    QVERIFY(browser.fetch());
    QVERIFY(browser.fetch());
    QCOMPARE(plain.count("GET /api/files "), 2);
    for (const QByteArray& request : plain.requests) {
      if (request.startsWith("GET /api/files ")) {
        QVERIFY(!request.toLower().contains("if-none-match"));
        // headerValue is run over the whole request; the request line cannot match a header name.
        QVERIFY(headerValue(request, "accept-encoding").contains("gzip"));
      }
    }
    QCOMPARE(browser.paths(), QStringList{"a"});
  }

  // Exploring another share drops the listing in flight: it never applies, its connection is
  // let go, and whoever waited for it hears of the newer one.
  void newerShareWins() {
    RawListener slow;
    Browser browser;
    browser.address = slow.address();
    auto slowDone = std::make_shared<bool>(false);
    // A listing held by the slow share, whose caller waits.
    browser.client->_fetchRemoteShare([slowDone] { *slowDone = true; });
    QTRY_COMPARE_WITH_TIMEOUT(slow.held.size(), 1, kWait);
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    // The newer share's listing answers both callers, and only its entries are shown.
    QVERIFY(browser.fetch());
    QVERIFY(*slowDone);
    QCOMPARE(browser.paths().size(), 3);
    // The slow listing's connection is closed, or its socket already deleted.
    QTRY_VERIFY_WITH_TIMEOUT(
        !slow.held[0] || slow.held[0]->state() == QAbstractSocket::UnconnectedState, kWait);
    QCOMPARE(browser.error(), std::nullopt);
    QVERIFY(!browser.loading());
  }

  // Changes made elsewhere in a burst cost at most two listings.
  void burstOfChanges_data() {
    QTest::addColumn<int>("changes");
    // One, ten and fifty files, each followed by a refresh, at most two listings for any of them.
    QTest::newRow("one") << 1;
    QTest::newRow("ten") << 10;
    QTest::newRow("fifty") << 50;
  }
  void burstOfChanges() {
    QFETCH(int, changes);
    Browser browser;
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    QVERIFY(browser.fetch());
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{1}, kWait);
    // Counts only the listings that follow the burst.
    const int before = browser.client->listingsSent();
    for (int i = 0; i < changes; ++i) {
      writeFile(sharedFile(QStringLiteral("burst/%1.txt").arg(i)), "x");
    }
    for (int i = 0; i < changes; ++i) {
      _server->broadcastRefresh();
    }
    const QString last = QStringLiteral("burst/%1.txt").arg(changes - 1);
    // Waits for the last file to show and loading to end, which the last listing must bring.
    QTRY_VERIFY_WITH_TIMEOUT(browser.paths().contains(last) && !browser.loading(), kWait);
    QTest::qWait(200);  // a listing still to come would have started by now
    QVERIFY(!browser.loading());
    const int listings = browser.client->listingsSent() - before;
    QVERIFY2(listings >= 1 && listings <= 2, qPrintable(QString::number(listings)));
  }

  // One channel per share across listings, refreshes and changes; exploring another share or
  // leaving the view lets it go; coming back opens it again and catches up.
  void oneChannel() {
    QTemporaryDir local;
    writeFile(local.filePath("up.txt"), "up");
    Browser browser;
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    QVERIFY(browser.fetch());
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);
    const LiveChannel* channel = browser.socket();
    const QJsonObject x{{"type", "folder"}, {"path", "x"}, {"name", "x"}};
    const QJsonObject y{{"type", "folder"}, {"path", "y"}, {"name", "y"}};
    // The steps run in this order and depend on it: x is made, renamed to y, y deleted, then a
    // file uploaded.
    const QList<std::pair<const char*, std::function<void(std::function<void()>)>>> steps = {
        {"explore", [&](auto done) { browser.client->_fetchRemoteShare(done); }},
        {"new folder", [&](auto done) { browser.client->createFolder("x", done); }},
        {"rename", [&](auto done) { browser.client->renameEntry(x, "y", done); }},
        {"delete", [&](auto done) { browser.client->deleteEntry(y, done); }},
        {"upload",
         [&](auto done) { browser.client->uploadFiles({local.filePath("up.txt")}, {}, done); }},
        {"refresh",
         [&](const std::function<void()>& done) {
           // A refresh has no completion of its own; the step ends once the client has sent a
           // listing more.
           const int sent = browser.client->listingsSent();
           _server->broadcastRefresh();
           QTRY_VERIFY_WITH_TIMEOUT(browser.client->listingsSent() > sent, kWait);
           done();
         }},
    };
    for (const auto& [name, step] : steps) {
      QVERIFY2(Browser::finishes(step), name);
      QTRY_VERIFY_WITH_TIMEOUT(!browser.loading(), kWait);
      QTest::qWait(50);
      // After each step the client keeps the same channel object, and the share still counts one
      // client.
      QVERIFY2(browser.socket() == channel, name);
      QVERIFY2(_server->clientCount() == 1, name);
    }
    QVERIFY(browser.paths().contains("up.txt"));

    QTemporaryDir otherFolder;
    // A second share on another folder and port.
    LocalServer other(otherFolder.path().toStdString(), [] {});
    browser.address = QStringLiteral("127.0.0.1:%1").arg(other.start());
    QVERIFY(browser.fetch());
    // Exploring the other share moves the channel: the first share loses its client, the other
    // gains one.
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{0}, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(other.clientCount(), std::size_t{1}, kWait);

    // Hiding the view closes the channel, so the refresh below reaches nobody.
    browser.client->setShown(false);
    QTRY_COMPARE_WITH_TIMEOUT(other.clientCount(), std::size_t{0}, kWait);
    QVERIFY(!browser.socket());
    writeFile(QDir(otherFolder.path()).filePath("meanwhile.txt"), "m");
    other.broadcastRefresh();  // no one hears it: the view is away
    // Showing the view again lists again and reopens the channel, so the file made meanwhile
    // appears.
    browser.client->setShown(true);
    QTRY_VERIFY_WITH_TIMEOUT(browser.paths().contains("meanwhile.txt"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(other.clientCount(), std::size_t{1}, kWait);
  }

  // A share that stops, or vanishes, and comes back on its port is followed again.
  void shareComesBack() {
    const auto restart = [this] {
      // A new share on the same folder and the same port; start() must get that port.
      _server = std::make_shared<LocalServer>(
          _shared->path().toStdString(), [] {}, _port);
      QCOMPARE(_server->start(), _port);
    };
    Browser browser;
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    QVERIFY(browser.fetch());
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);

    _server->stop();
    // The stop notice reached the client through its channel.
    QTRY_COMPARE_WITH_TIMEOUT(browser.error(), RemoteShareClient::kStopped, kWait);
    _server.reset();
    writeFile(sharedFile("after.txt"), "a");
    restart();
    // The client lists the returned share by itself: the test asks for no fetch.
    QTRY_VERIFY_WITH_TIMEOUT(browser.paths().contains("after.txt"), kWait);
    QCOMPARE(browser.error(), std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);

    _server.reset();  // gone without a word
    QTRY_VERIFY_WITH_TIMEOUT(!browser.channelOpen(), kWait);
    writeFile(sharedFile("again.txt"), "a");
    restart();
    // After a share that vanished without notice, the client also follows it again and reopens the
    // channel.
    QTRY_VERIFY_WITH_TIMEOUT(browser.paths().contains("again.txt"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{1}, kWait);
  }

  // A change that the share refuses, or that cannot reach it, says why.
  void failuresShown_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("shown");
    // The rename runs against the real share, where docs/c.txt is made below, so the name is
    // taken.
    QTest::newRow("rename onto an existing name") << "rename"
                                                  << "Un élément porte déjà ce nom.";
    QTest::newRow("new folder where nothing answers")
        << "unreachable" << RemoteShareClient::kUnreachable;
    QTest::newRow("upload refused in French") << "upload"
                                              << "Espace disque insuffisant.";
    QTest::newRow("refusal not in French")
        << "english"
        << "Le serveur distant a refusé l'opération (erreur 500).";
  }
  void failuresShown() {
    QFETCH(QString, change);
    QFETCH(QString, shown);
    RawListener listener;
    // An upload is refused with 507 and a French body marked content-language fr; any other POST
    // gets 500 with an English body; anything else an empty listing.
    listener.answer = [](const QByteArray& request) -> QByteArray {
      if (request.startsWith("POST /api/upload ")) {
        const QByteArray body = QStringLiteral("Espace disque insuffisant.").toUtf8();
        return "HTTP/1.1 507 Insufficient Storage\r\ncontent-type: text/plain; "
               "charset=utf-8\r\ncontent-language: fr\r\ncontent-length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
      }
      if (request.startsWith("POST ")) {
        return RawListener::reply("500 Internal Server Error", "text/plain", "Disk on fire");
      }
      return RawListener::reply("200 OK", "application/json", "[]");
    };
    QTemporaryDir local;
    writeFile(local.filePath("a.txt"), "alpha");
    // Gives the rename a name that already exists.
    writeFile(sharedFile("docs/c.txt"), "c");
    Browser browser;
    browser.address =
        change == "rename" ? QStringLiteral("127.0.0.1:%1").arg(_port) : listener.address();
    // The probe is destroyed at the end of this block, so nothing listens on the port when the
    // request is sent.
    if (change == "unreachable") {
      QTcpServer probe;  // a port known to be free once closed
      QVERIFY(probe.listen(QHostAddress::LocalHost));
      browser.address = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    }
    const int listings = browser.client->listingsSent();
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      if (change == "rename") {
        browser.client->renameEntry(
            QJsonObject{{"type", "file"}, {"path", "docs/b.txt"}, {"name", "b.txt"}}, "c.txt",
            done);
      } else if (change == "upload") {
        browser.client->uploadFiles({local.filePath("a.txt")}, {}, done);
      } else {
        browser.client->createFolder("x", done);
      }
    }));
    QCOMPARE(browser.messages, QStringList{shown});
    // An answered request is followed by a listing; one that reached nothing is not.
    QCOMPARE(browser.client->listingsSent() - listings, change == "unreachable" ? 0 : 1);
    // The refused rename left c.txt as it was and b.txt in place.
    QFile kept(sharedFile("docs/c.txt"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("c"));
    QVERIFY(QFile::exists(sharedFile("docs/b.txt")));
  }

  // A listing gives up on a silent channel after 3 s without showing anything.
  void silentChannel() {
    RawListener listener;
    // Only the listing is answered; the channel's handshake is held with no answer.
    listener.answer = [](const QByteArray& request) {
      return request.startsWith("GET /api/files ")
                 ? RawListener::reply("200 OK", "application/json", "[]")
                 : QByteArray();
    };
    Browser browser;
    browser.address = listener.address();
    QVERIFY(browser.fetch());
    QTRY_VERIFY_WITH_TIMEOUT(listener.sawRequestLine("GET /ws "), kWait);
    // Half a second past the 3 s the channel is given.
    QTest::qWait(3500);
    QVERIFY(!browser.socket());
    QCOMPARE(browser.error(), std::nullopt);
    // The given-up channel is deleted too, leaving no LiveChannel child.
    QCOMPARE(browser.client->findChildren<LiveChannel*>().size(), 0);
  }

  // A remote that goes away without a word leaves the screen as it was until the next listing.
  void remoteGoneSilently() {
    Browser browser;
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    QVERIFY(browser.fetch());
    QTRY_VERIFY_WITH_TIMEOUT(browser.channelOpen(), kWait);
    _server.reset();  // closed without notices
    QTRY_VERIFY_WITH_TIMEOUT(!browser.channelOpen(), kWait);
    QCOMPARE(browser.error(), std::nullopt);
    QCOMPARE(browser.paths().size(), 3);
    // The next listing fails and shows kUnreachable, yet keeps the three entries on screen.
    QVERIFY(browser.fetch());
    QCOMPARE(browser.error(), kUnreachable);
    QCOMPARE(browser.paths().size(), 3);
  }
  void formatBytes_data() {
    // Missing and zero give "0 o" with no decimal; other sizes are divided by 1024 while the unit
    // allows, with one decimal: 1536 gives 1.5 Ko, 1023 stays in bytes, 2 to the 40th gives 1024.0
    // Go since Go is the last unit.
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

  void isImageFile_data() {
    // An image either by a known extension at the end of the name, compared without case, or by a
    // mime that starts with "image/" in lower case; a final line feed is ignored.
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
    QTest::newRow("final line feed") << "a.gif\n"
                                     << "-" << true;
    QTest::newRow("longer extension") << "a.bmpx"
                                      << "-" << false;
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
    // Root rows are the entries whose path has no '/', in listing order; a missing name falls back
    // to the path, as "z" shows.
    const auto listing = RemoteListing::decode(R"([
      {"type":"file","path":"pic.png","name":"pic.png","size":1536,"mime":"image/png"},
      {"type":"folder","path":"docs","name":"docs","size":null},
      {"type":"file","path":"docs/b.txt","name":"b.txt","size":0},
      {"type":"file","path":"z"},
      {"type":"file","path":"docs/sub/c.JPG","name":"c.JPG","size":2048}])");
    QVERIFY(listing);
    RemoteFolderModel model;
    model.setListing(listing);
    const auto column = [&model](int role) {
      QVariantList values;
      for (int row = 0; row < model.rowCount(); ++row) {
        values.append(model.index(row).data(role));
      }
      return values;
    };
    QCOMPARE(column(RemoteFolderModel::NameRole), (QVariantList{"pic.png", "docs", "z"}));
    QCOMPARE(column(RemoteFolderModel::KindRole),
             (QVariantList{RemoteFolderModel::Picture, RemoteFolderModel::Folder,
                           RemoteFolderModel::File}));
    // A null or missing size shows as "0 o", as formatBytes gives.
    QCOMPARE(column(RemoteFolderModel::SizeTextRole), (QVariantList{"1.5 Ko", "0 o", "0 o"}));
    // The entry given back drops the null size.
    QCOMPARE(model.index(1).data(RemoteFolderModel::EntryRole).toJsonObject(),
             QJsonObject({{"type", "folder"}, {"path", "docs"}, {"name", "docs"}}));
    QCOMPARE(model.rowOfPath("z"), 2);

    // Only direct children of docs: docs/sub/c.JPG belongs to docs/sub.
    model.setFolder("docs");
    QCOMPARE(column(RemoteFolderModel::PathRole), QVariantList{"docs/b.txt"});
    model.setFolder("docs/sub");
    QCOMPARE(column(RemoteFolderModel::KindRole), QVariantList{RemoteFolderModel::Picture});
    // A new listing keeps the folder; one where it no longer exists shows nothing.
    model.setListing(RemoteListing::decode(R"([{"type":"file","path":"docs/sub/d.txt"}])"));
    // Here too the missing name falls back to the whole path.
    QCOMPARE(column(RemoteFolderModel::NameRole), QVariantList{"docs/sub/d.txt"});
    model.setFolder("nowhere");
    QCOMPARE(model.rowCount(), 0);
    // rowOfPath gives -1 for a path not in the folder shown.
    QCOMPARE(model.rowOfPath("z"), -1);
    // Bodies that are not a JSON array decode to nothing.
    QVERIFY(!RemoteListing::decode("{}"));
    QVERIFY(!RemoteListing::decode("<html>"));
  }

  // Escapes, nested values, repeated keys, values of the wrong type and elements that are not
  // objects, all in one listing; and bodies that are no listing.
  void decodesWhatTheShareMaySend() {
    const auto listing = RemoteListing::decode(R"([
      {"type":"folder","path":"d\u00e9j\u00e0","name":"d\u00e9j\u00e0",
       "extra":{"path":"x","list":[1,{"name":"y"}]}},
      {"type":"file","path":"d\u00e9j\u00e0/a\u0022b.txt","name":"a\u0022b.txt","size":"12",
       "mime":null,"modified":"2024-01-02T03:04:05.678"},
      {"path":"first","path":"p.png","name":5},
      7,
      [{"path":"inner"}],
      {"type":"file","path":"big","size":1e3}])");
    QVERIFY(listing);
    // All six elements are counted, including the number and the array.
    QCOMPARE(listing->size(), 6);
    RemoteFolderModel model;
    model.setListing(listing);
    QVariantList names;
    QVariantList kinds;
    for (int row = 0; row < model.rowCount(); ++row) {
      names.append(model.index(row).data(RemoteFolderModel::NameRole));
      kinds.append(model.index(row).data(RemoteFolderModel::KindRole));
    }
    // The repeated "path" keeps its last value, p.png; a name of the wrong type falls back to the
    // path; elements that are not objects show at the root with no name.
    QCOMPARE(names, (QVariantList{QString::fromUtf8("déjà"), "p.png", "", "", "big"}));
    QCOMPARE(kinds, (QVariantList{RemoteFolderModel::Folder, RemoteFolderModel::Picture,
                                  RemoteFolderModel::File, RemoteFolderModel::File,
                                  RemoteFolderModel::File}));
    // A size written in exponent form, 1e3, reads as 1000.
    QCOMPARE(listing->byteSize(5), std::optional<double>(1000));
    model.setFolder(QString::fromUtf8("déjà"));
    QCOMPARE(model.rowCount(), 1);
    // The size given as a string and the null mime are dropped from the entry; modified is kept.
    QCOMPARE(model.index(0).data(RemoteFolderModel::EntryRole).toJsonObject(),
             QJsonObject({{"type", "file"},
                          {"path", QString::fromUtf8("déjà/a\"b.txt")},
                          {"name", "a\"b.txt"},
                          {"modified", "2024-01-02T03:04:05.678"}}));
    QCOMPARE(model.index(0).data(RemoteFolderModel::SizeTextRole), QVariant("0 o"));

    const auto empty = RemoteListing::decode(" [] \n");
    QVERIFY(empty && empty->isEmpty());
    // A bare number, a bare string, a truncated array, two documents, a trailing comma and an
    // empty body are all refused, while blanks around an array are not.
    for (const char* body : {"3", "\"x\"", "[{\"path\":\"a\"}", "[] []", "[1,]", ""}) {
      QVERIFY2(!RemoteListing::decode(body), body);
    }
  }

  // Files sent at once into docs land whole, one called "paths" among them.
  void uploadIntoFolder() {
    QTemporaryDir local;
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // A fixed seed, so each run sends the same generated content.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    // An empty file, an accented name, and one called "paths", the name of the form's path field.
    const QStringList files = {local.filePath("big.bin"), local.filePath("empty.txt"),
                               local.filePath(QStringLiteral("été.txt")), local.filePath("paths")};
    writeFile(files[0], big);
    writeFile(files[1], {});
    writeFile(files[2], "accents");
    writeFile(files[3], "a file called paths");
    Browser browser;
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    browser.client->openFolder("docs");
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
    QCOMPARE(browser.messages, QStringList());
    for (const QString& file : files) {
      // Each file lands in docs under its own name with the same content.
      QCOMPARE(fileHash(sharedFile("docs/" + QFileInfo(file).fileName())), fileHash(file));
    }
    // The total counts more than the big file alone.
    QVERIFY(total > big.size());
    QCOMPARE(sent, total);
    // The listing that followed shows them.
    QVERIFY(browser.paths().contains(QStringLiteral("docs/été.txt")));
    QVERIFY(browser.paths().contains("docs/big.bin"));
  }

  // The upload body, byte for byte.
  void uploadBytes() {
    RawListener listener;
    listener.answer = [](const QByteArray& request) {
      return request.startsWith("POST ")
                 ? RawListener::reply("200 OK", "application/json", R"({"status":"ok"})")
                 : RawListener::reply("200 OK", "application/json", "[]");
    };
    QTemporaryDir local;
    const QStringList files = {local.filePath("a.txt"),
                               local.filePath(QStringLiteral("é \"q\" \\.bin")),
                               local.filePath("line\nbreak"), local.filePath("paths")};
    writeFile(files[0], "alpha");
    writeFile(files[1], "\r\n--x\r\n");
    writeFile(files[2], {});
    writeFile(files[3], "p");
    Browser browser;
    browser.address = listener.address();
    browser.client->openFolder(QStringLiteral("Photos été"));
    QVERIFY(Browser::finishes(
        [&](std::function<void()> done) { browser.client->uploadFiles(files, {}, done); }));

    const auto [headers, body] = findRequest(listener, "POST /api/upload HTTP/1.1");
    const QByteArray type = headerValue(headers, "content-type");
    QVERIFY2(type.startsWith("multipart/form-data; boundary="), type);
    // "multipart/form-data; boundary=" is 30 characters long.
    const QByteArray boundary = type.mid(30);
    QVERIFY(boundary.size() >= 16);
    // The declared length matches the body exactly.
    QCOMPARE(headerValue(headers, "content-length").toLongLong(), body.size());
    const QByteArray dash = "--" + boundary + "\r\n";
    const QByteArray utf8Path =
        "content-disposition: form-data; name=\"paths\"\r\n"
        "content-type: text/plain; charset=utf-8\r\n"
        "content-transfer-encoding: binary\r\n\r\n";
    const QByteArray fileHeader =
        "content-type: application/octet-stream\r\n"
        "content-disposition: form-data; name=\"files\"; filename=";
    // Each file is preceded by a "paths" part holding its path in the open folder. Quotes and
    // backslashes in a file name are escaped; a name with a line feed gets an underscore in its
    // place plus a percent-encoded filename* parameter.
    const QByteArray expected =
        dash + utf8Path + QStringLiteral("Photos été/a.txt").toUtf8() + "\r\n" +  //
        dash + fileHeader + "\"a.txt\"\r\n\r\nalpha\r\n" +                        //
        dash + utf8Path + QStringLiteral("Photos été/é \"q\" \\.bin").toUtf8() + "\r\n" + dash +
        fileHeader + QStringLiteral(R"("é \"q\" \\.bin")").toUtf8() +
        "\r\n\r\n\r\n--x\r\n\r\n" +  //
        dash + utf8Path + QStringLiteral("Photos été/line\nbreak").toUtf8() + "\r\n" + dash +
        fileHeader + "\"line_break\"; filename*=UTF-8''line%0Abreak\r\n\r\n\r\n" +  //
        // An older share would take a quoted "paths" file name for a path part.
        dash + utf8Path + QStringLiteral("Photos été/paths").toUtf8() + "\r\n" + dash + fileHeader +
        "paths\r\n\r\np\r\n" +  //
        "--" + boundary + "--\r\n";
    QCOMPARE(body, expected);
    // A listing followed the upload.
    QVERIFY(listener.sawRequestLine("GET /api/files "));

    // An ASCII path carries no charset headers.
    listener.requests.clear();
    // At the root the path part is just the file name.
    browser.client->openFolder(QString());
    QVERIFY(Browser::finishes(
        [&](std::function<void()> done) { browser.client->uploadFiles({files[0]}, {}, done); }));
    const auto [asciiHeaders, asciiBody] = findRequest(listener, "POST /api/upload ");
    const QByteArray asciiBoundary = headerValue(asciiHeaders, "content-type").mid(30);
    QCOMPARE(asciiBody,
             "--" + asciiBoundary +
                 "\r\ncontent-disposition: form-data; name=\"paths\"\r\n\r\na.txt\r\n--" +
                 asciiBoundary + "\r\n" + fileHeader + "\"a.txt\"\r\n\r\nalpha\r\n--" +
                 asciiBoundary + "--\r\n");
  }

  // The JSON requests as sent, each followed by a listing, whatever the answer; a refusal
  // says so.
  void jsonRequests() {
    RawListener listener;
    // A delete is refused with 403 and a body in French but not marked so; other POSTs succeed;
    // every GET lists docs/a.txt.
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
    browser.client->openFolder("docs");
    const QJsonObject entry{{"type", "file"}, {"path", "docs/a.txt"}, {"name", "a.txt"}};
    // The request's content type and body, joined by a space, for one comparison.
    const auto sent = [&](const QByteArray& route) {
      const auto [headers, body] = findRequest(listener, "POST " + route + " ");
      return headerValue(headers, "content-type") + ' ' + body;
    };

    // Names that are not sent: the dialog stays open, nothing changes.
    const qsizetype changesBefore = browser.loadingShown.size();
    // A name that trims to the current one, a blank name and a blank folder are refused at once:
    // nothing is sent and no change is signalled.
    QVERIFY(!browser.client->renameEntry(entry, "  a.txt "));
    QVERIFY(!browser.client->renameEntry(entry, "   "));
    QVERIFY(!browser.client->createFolder(" \t "));
    QCOMPARE(browser.loadingShown.size(), changesBefore);

    bool accepted = false;
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      // A change of letter case alone is accepted, and the name is sent trimmed.
      accepted = browser.client->renameEntry(entry, "  A.txt ", done);
    }));
    QVERIFY(accepted);
    QCOMPARE(sent("/api/rename"),
             QByteArray(R"(application/json {"oldPath":"docs/a.txt","newName":"A.txt"})"));
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      accepted = browser.client->createFolder(QStringLiteral(" x/é "), done);
    }));
    // The new folder's path joins the open folder and the trimmed name.
    QCOMPARE(sent("/api/mkdir"),
             QStringLiteral(R"(application/json {"path":"docs/x/é"})").toUtf8());
    browser.client->openFolder(QString());
    QVERIFY(Browser::finishes(
        [&](std::function<void()> done) { browser.client->createFolder("top", done); }));
    // The new folder at the root is followed by a listing.
    QVERIFY(listener.requests.last().startsWith("GET /api/files "));

    // A refused delete is followed by a listing that still holds the entry.
    RemoteBrowserProbe::setEntries(*browser.client, QJsonArray());
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      browser.client->deleteEntry(QJsonObject{{"type", "file"}, {"name", "nameless"}}, done);
    }));
    // An entry without a path sends a null path.
    QCOMPARE(sent("/api/delete"), QByteArray(R"(application/json {"path":null})"));
    QCOMPARE(browser.paths(), QStringList{"docs/a.txt"});
    // Its text is not marked French: the refusal is told in ours.
    QCOMPARE(browser.messages,
             QStringList{"Le serveur distant a refusé l'opération (erreur 403)."});
    int listings = 0;
    for (const QByteArray& request : listener.requests) {
      listings += request.startsWith("GET /api/files ");
    }
    // One listing after each of the four requests sent: rename, two new folders and the delete.
    QCOMPARE(listings, 4);

    // The question names the folder with its content, or the file, by its name.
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
    browser.client->openFolder("docs");
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      // A rename in letter case only must work on the real share.
      QVERIFY(browser.client->renameEntry(
          QJsonObject{{"type", "file"}, {"path", "docs/b.txt"}, {"name", "b.txt"}}, "B.txt", done));
    }));
    QVERIFY(QFile::exists(sharedFile("docs/B.txt")));
    QVERIFY(!QFile::exists(sharedFile("docs/b.txt")));
    // A nested name makes both folders.
    QVERIFY(Browser::finishes(
        [&](std::function<void()> done) { QVERIFY(browser.client->createFolder("x/y", done)); }));
    QVERIFY(QFileInfo(sharedFile("docs/x/y")).isDir());
    QVERIFY(browser.paths().contains("docs/x/y"));
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      browser.client->deleteEntry(QJsonObject{{"type", "folder"}, {"path", "docs"}}, done);
    }));
    QVERIFY(!QFile::exists(sharedFile("docs")));
    // Deleting docs removes it and everything in it from the listing.
    QCOMPARE(browser.paths(), QStringList{"pic.png"});
  }

  // An upload that cannot be sent says so, and no listing follows.
  void uploadFailures() {
    QTemporaryDir local;
    writeFile(local.filePath("a.txt"), "alpha");
    Browser browser;
    browser.address = QStringLiteral("127.0.0.1:%1").arg(_port);
    QVERIFY(browser.fetch());
    // Changes seen so far; a failed upload must not add any, since no listing follows.
    const qsizetype changes = browser.loadingShown.size();
    _server.reset();  // the machine went away
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      browser.client->uploadFiles({local.filePath("a.txt")}, {}, done);
    }));
    QCOMPARE(browser.messages, QStringList{"Échec de l'envoi du fichier."});
    QCOMPARE(browser.loadingShown.size(), changes);

    // A picked file that can no longer be read.
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      browser.client->uploadFiles({local.filePath("gone.txt")}, {}, done);
    }));
    QCOMPARE(browser.messages.size(), 2);
    QCOMPARE(browser.loadingShown.size(), changes);
  }
  // A share that goes away half-way through an upload: the file is said lost, and no listing
  // follows.
  void uploadCutOff() {
    QTcpServer share;
    QVERIFY(share.listen(QHostAddress::LocalHost));
    // Drops the connection once more than 256 KiB of the 8 MiB has arrived.
    connect(&share, &QTcpServer::newConnection, &share, [&share] {
      while (QTcpSocket* socket = share.nextPendingConnection()) {
        auto received = std::make_shared<qint64>(0);
        connect(socket, &QTcpSocket::readyRead, socket, [socket, received] {
          *received += socket->readAll().size();
          if (*received > 256 * 1024) {
            socket->abort();
          }
        });
      }
    });
    QTemporaryDir local;
    writeFile(local.filePath("big.bin"), QByteArray(8 * 1024 * 1024, 'b'));
    Browser browser;
    browser.address = QStringLiteral("127.0.0.1:%1").arg(share.serverPort());
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      browser.client->uploadFiles({local.filePath("big.bin")}, {}, done);
    }));
    QCOMPARE(browser.messages, QStringList{"Échec de l'envoi du fichier."});
    // No listing at all was asked, not even before the upload.
    QCOMPARE(browser.client->listingsSent(), 0);
  }

  // The window's state record forwards to the client and shows what it does.
  void throughTheWindowState() {
    // Test paths, preferences in a temporary file and a local update responder, so the window
    // touches neither the user's settings nor the network.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settings;
    Preferences::resetForTesting();
    Preferences::setLocation(settings.filePath("preferences.ini"));
    UpdateResponder responder;
    ApiService::setEndpointForTesting(responder.url());
    MainWindow window;
    MainWindowState& state = window.state();
    QCOMPARE(MainWindowState::_cleanBaseUrl("host//"), QStringLiteral("http://host"));
    state.selectView(1);

    // The state reads the address from its address controller, blanks and trailing slash included.
    state.remote().addressController().setText(QStringLiteral(" 127.0.0.1:%1/ ").arg(_port));
    QVERIFY(Browser::finishes([&](std::function<void()> done) { state._fetchRemoteShare(done); }));
    QCOMPARE(state.remote().listing()->size(), 3);
    QCOMPARE(state.remote().isLoading(), false);
    QTRY_VERIFY_WITH_TIMEOUT(
        state.remote().channel() && state.remote().channel()->state() == LiveChannel::State::Open,
        kWait);
    QTRY_COMPARE_WITH_TIMEOUT(_server->clientCount(), std::size_t{1}, kWait);

    state.remote().openFolder(QStringLiteral("docs"));
    _server->stop();
    // The stop reaches the window state the same way: error set, root folder, nothing listed.
    QTRY_VERIFY_WITH_TIMEOUT(state.remote().error().has_value(), kWait);
    QCOMPARE(*state.remote().error(),
             QStringLiteral("Le serveur distant a été arrêté par son utilisateur."));
    QCOMPARE(state.remote().path(), QString());
    QVERIFY(!state.remote().hasEntries());

    QTemporaryDir local;
    writeFile(local.filePath("a.txt"), "alpha");
    QVERIFY(Browser::finishes([&](std::function<void()> done) {
      state.remoteClient().uploadFiles({local.filePath("a.txt")}, {}, done);
    }));
    // With the share stopped, the upload fails and its message shows in the window's message bar.
    QCOMPARE(state.window()->messageBar()->text(), QStringLiteral("Échec de l'envoi du fichier."));
    QVERIFY(state.window()->messageBar()->isShowing());
  }
};

QTEST_MAIN(RemoteShareTest)
#include "tst_remote_share_client.moc"
