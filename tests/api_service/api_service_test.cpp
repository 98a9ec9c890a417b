/*
 * Tests ApiService and TransfertConfig. The pure helpers (comma clean-up, JSON reading, version
 * comparison, endpoint) are called directly. fetchConfig runs against a loopback Responder that
 * sends one canned HTTP reply; each fetch test points the service at it, captures standard output,
 * where the service writes its error lines, and pumps the event loop until the callback has run.
 * It then checks the result, the text written and the request seen, and TearDown restores the
 * endpoint.
 */
#include "api_service/api_service.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using pelmar::ApiService;
using pelmar::TransfertConfig;

namespace {

using Text = std::optional<QString>;

// Pumps the event loop, blocking up to 50 ms per round, until the condition holds or timeoutMs has
// passed. A negative timeout returns false at once without running the loop. With a condition that
// is never true, it simply runs the loop for the given time.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// Sends everything written to the process's standard output into a file while alive; the
// update check writes its lines there.
class StdoutCapture {
 public:
  // Flushing first keeps text buffered before the capture on the real output; the temporary file
  // is unlinked at once, so it lives only as long as its descriptor.
  StdoutCapture() {
    std::fflush(stdout);
    char name[] = "/tmp/api_service_stdout_XXXXXX";
    _file = mkstemp(name);
    unlink(name);
    _saved = dup(STDOUT_FILENO);
    dup2(_file, STDOUT_FILENO);
  }
  ~StdoutCapture() { restore(); }

  // Restores standard output before reading, so later writes are not captured; reading from offset
  // 0 returns everything written during the capture.
  QString text() {
    restore();
    QByteArray bytes;
    char buffer[4096];
    lseek(_file, 0, SEEK_SET);
    for (ssize_t n; (n = read(_file, buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, n);
    }
    return QString::fromUtf8(bytes);
  }

 private:
  // Can run twice: _saved is -1 after the first call, so text() and the destructor can both call
  // it. The flush pushes pending stdio text into the file before the switch back.
  void restore() {
    if (_saved >= 0) {
      std::fflush(stdout);
      dup2(_saved, STDOUT_FILENO);
      close(_saved);
      _saved = -1;
    }
  }
  int _file = -1;
  int _saved = -1;
};

// Builds a complete response whose Content-Length matches the body, so the client knows where the
// body ends without the connection closing.
QByteArray httpReply(int status, const QByteArray& body,
                     const QByteArray& contentType = "application/json") {
  return "HTTP/1.1 " + QByteArray::number(status) + " Canned\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A loopback HTTP responder that answers every request with one canned reply.
class Responder {
 public:
  struct Reply {
    QByteArray raw;
    int delayMs = 0;
    bool closeAfterWrite = false;
  };

  explicit Responder(Reply reply) : _reply(std::move(reply)) {
    // Port 0 lets the system pick a free loopback port; url() reads back the chosen one.
    if (!_server.listen(QHostAddress::LocalHost, 0)) {
      throw std::runtime_error("no loopback port");
    }
    QObject::connect(&_server, &QTcpServer::newConnection, [this] { accept(); });
  }

  QUrl url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/PelmarTransfert/").arg(_server.serverPort()));
  }

  // Head of the first request only, up to and including the blank line; tests use it to see that a
  // request arrived and to check its method and path.
  QByteArray requestHead;
  int connections = 0;
  bool clientClosed = false;

 private:
  void accept() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
      ++connections;
      auto buffer = std::make_shared<QByteArray>();
      // Set when either side disconnects, including the responder's own disconnect after a
      // closeAfterWrite reply.
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        clientClosed = true;
        socket->deleteLater();
      });
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        // Waits until the head is complete; once requestHead is set, later data and later requests
        // on any connection get no reply.
        if (end < 0 || !requestHead.isEmpty()) {
          return;
        }
        requestHead = buffer->left(end + 4);
        // The timer is owned by the socket, so a delayed reply is dropped if the socket is deleted
        // first.
        QTimer::singleShot(_reply.delayMs, socket, [this, socket] {
          socket->write(_reply.raw);
          // This lets a reply promise more body than it sends, as in the cut-short case.
          if (_reply.closeAfterWrite) {
            socket->disconnectFromHost();
          }
        });
      });
    }
  }

  Reply _reply;
  QTcpServer _server;
};

struct Outcome {
  int calls = 0;
  std::optional<TransfertConfig> config;
  QString output;
  qint64 elapsedMs = 0;
};

// Runs one fetch against `endpoint` and waits for its single answer (or `timeoutMs`).
Outcome fetch(const QUrl& endpoint, int timeoutMs = 15000) {
  ApiService::setEndpointForTesting(endpoint);
  QObject context;
  Outcome outcome;
  // The capture starts before fetchConfig, so a line written before the call returns is caught
  // too.
  StdoutCapture capture;
  QElapsedTimer clock;
  clock.start();
  ApiService::fetchConfig(&context, [&](std::optional<TransfertConfig> config) {
    ++outcome.calls;
    outcome.config = std::move(config);
    outcome.elapsedMs = clock.elapsed();
  });
  // The wait's result is ignored; a callback that never came shows as calls == 0 in the caller's
  // checks.
  waitFor([&] { return outcome.calls > 0; }, timeoutMs);
  outcome.output = capture.text();
  return outcome;
}

QString unreachableLine(const QUrl& endpoint) {
  // Only the fixed prefix of the error line; the reason after it varies, so tests match it with
  // startsWith.
  return QStringLiteral("Impossible de joindre l'API (%1) : ").arg(endpoint.toString());
}

// Throws invalid_argument carrying the JSON on a parse error or a non-object, so a mistyped test
// case fails instead of testing an empty object.
QJsonObject object(const char* json) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    throw std::invalid_argument(json);
  }
  return document.object();
}

class ApiServiceFetch : public ::testing::Test {
 protected:
  void TearDown() override { ApiService::setEndpointForTesting(QUrl()); }
};

TEST(ApiServiceSanitize, RemovesTrailingCommasOnly) {
  struct Case {
    const char* name;
    QString text;
    QString expected;
  };
  // One pass removes each comma that is followed only by white space and then } or ]. In "[1,,]"
  // only the second comma qualifies, leaving "[1,]"; the rule applies inside strings too, so "a,
  // }" becomes "a}".
  const std::vector<Case> cases = {
      {"object", R"({"a":1,})", R"({"a":1})"},
      {"array", "[1,2,]", "[1,2]"},
      {"ascii white space", "{\"a\":[1,\t\r\n ]  ,\n}", "{\"a\":[1]  }"},
      {"unicode spaces", QString::fromUtf8("[1,\u00a0\u2003\u3000\u2028]"), "[1]"},
      {"every occurrence", R"({"V":{"n":"x",},"M":[1,],})", R"({"V":{"n":"x"},"M":[1]})"},
      {"inside a string value", R"({"Contenue":"a, }"})", R"({"Contenue":"a}"})"},
      {"one pass, a double comma keeps one", "[1,,]", "[1,]"},
      {"comma before other text", R"({"a":1, "b":[2 ,3]})", R"({"a":1, "b":[2 ,3]})"},
      {"closing parenthesis is not a bracket", "(1,)", "(1,)"},
      {"zero-width space is not white space", QString::fromUtf8("[1,\u200b]"),
       QString::fromUtf8("[1,\u200b]")},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ApiService::sanitizeJson(c.text).toStdString(), c.expected.toStdString());
  }
}

TEST(TransfertConfigFromJson, KeepsTheThreeTextsAsTheyStand) {
  struct Case {
    const char* name;
    const char* json;
    Text productName, version, downloadUrl;
  };
  // Every text is optional: a missing or null group, a null value or a key in another case leaves
  // it empty, while an empty string stays a present empty string.
  const std::vector<Case> cases = {
      {"full announcement",
       R"({"Version":{"nom":"PelmarTransfert","version":"2.1","UrlTelechargement":"https://x/s.exe"},
           "Message":{"message":"m","Contenue":"c","btnOk":"ok"}})",
       "PelmarTransfert", "2.1", "https://x/s.exe"},
      {"empty document", "{}", {}, {}, {}},
      {"null groups", R"({"Version":null,"Message":null})", {}, {}, {}},
      {"null values",
       R"({"Version":{"nom":null,"version":null,"UrlTelechargement":null}})",
       {},
       {},
       {}},
      {"texts untrimmed, empty kept", R"({"Version":{"nom":" P ","version":""}})", " P ", "", {}},
      {"keys match with their case",
       R"({"version":{"version":"2.0"},"Version":{"Version":"3"}})",
       {},
       {},
       {}},
      {"other keys ignored whatever their type",
       R"({"Extra":[1],"Version":{"version":"1.0","build":7},"Message":{"icon":false}})",
       {},
       "1.0",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TransfertConfig config = TransfertConfig::fromJson(object(c.json));
    EXPECT_EQ(config.productName, c.productName);
    EXPECT_EQ(config.version, c.version);
    EXPECT_EQ(config.downloadUrl, c.downloadUrl);
  }
}

TEST(TransfertConfigFromJson, FirstWrongTypeInCheckingOrderIsReported) {
  struct Case {
    const char* json;
    const char* reportedKey;
  };
  // Both groups are type-checked first, then Version's values, then Message's; the exception text
  // begins with the first offending key in quotes.
  const std::vector<Case> cases = {
      {R"({"Version":[]})", "\"Version\""},
      {R"({"Version":"1.0"})", "\"Version\""},
      {R"({"Message":true})", "\"Message\""},
      {R"({"Version":{"nom":1}})", "\"nom\""},
      {R"({"Version":{"version":2.0}})", "\"version\""},
      {R"({"Version":{"UrlTelechargement":{}}})", "\"UrlTelechargement\""},
      {R"({"Message":{"message":[]}})", "\"message\""},
      {R"({"Message":{"Contenue":0}})", "\"Contenue\""},
      {R"({"Message":{"btnOk":false}})", "\"btnOk\""},
      // Both groups are checked before any value inside them.
      {R"({"Version":{"version":1},"Message":[]})", "\"Message\""},
      // Announcement values come before the message's.
      {R"({"Message":{"btnOk":true},"Version":{"UrlTelechargement":5}})", "\"UrlTelechargement\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      TransfertConfig::fromJson(object(c.json));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.reportedKey)) << e.what();
    }
  }
}

TEST(ApiServiceVersions, ComparedAsTextAgainstOwnVersion) {
  struct Case {
    Text version;
    bool needsUpdate;
    bool isMajor;
  };
  // Expected: needsUpdate holds for every non-empty text other than exactly "1.0". isMajorUpdate
  // holds when the text before the first dot differs from "1", as in "10", "01.0" or ".1"; "1.9",
  // "1" and "1.0 " stay minor, and the empty text is neither.
  const std::vector<Case> cases = {
      {"1.0", false, false}, {"1.0.0", true, false}, {"1.00", true, false}, {"1.0 ", true, false},
      {"1.9", true, false},  {"1.5", true, false},   {"1", true, false},    {"2.0", true, true},
      {"0.9", true, true},   {"10", true, true},     {"01.0", true, true},  {" 1.0", true, true},
      {"V1.2", true, true},  {".1", true, true},     {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.version->toStdString() + "\"");
    EXPECT_EQ(ApiService::needsUpdate(c.version), c.needsUpdate);
    EXPECT_EQ(ApiService::isMajorUpdate(*c.version), c.isMajor);
  }
  EXPECT_FALSE(ApiService::needsUpdate(std::nullopt));
}

TEST(ApiServiceEndpoint, FixedHttpsAddressUnlessRedirectedForTests) {
  const QUrl fixed = ApiService::endpoint();
  EXPECT_EQ(fixed.scheme(), "https");
  EXPECT_FALSE(fixed.host().isEmpty());
  EXPECT_EQ(fixed.path(), "/PelmarTransfert/");
  EXPECT_FALSE(fixed.hasQuery());

  ApiService::setEndpointForTesting(QUrl("http://127.0.0.1:9/PelmarTransfert/"));
  EXPECT_EQ(ApiService::endpoint(), QUrl("http://127.0.0.1:9/PelmarTransfert/"));
  ApiService::setEndpointForTesting(QUrl());
  EXPECT_EQ(ApiService::endpoint(), fixed);
}

TEST_F(ApiServiceFetch, AnnouncementWithTrailingCommasGivesTheRecordSilently) {
  // Declared as Latin-1 but sent as UTF-8: the body is read as UTF-8 all the same.
  const QByteArray body =
      "{\n  \"Version\": {\n    \"nom\": \"PelmarTransfert \xc3\xa9t\xc3\xa9\",\n"
      "    \"version\": \"2.0\",\n    \"UrlTelechargement\": \"https://h/setup.exe\",\n  },\n"
      "  \"Message\": {\"Contenue\": \"a, }\"},\n}\n";
  Responder responder({httpReply(200, body, "application/json; charset=iso-8859-1")});
  const Outcome outcome = fetch(responder.url());

  ASSERT_EQ(outcome.calls, 1);
  ASSERT_TRUE(outcome.config.has_value());
  EXPECT_EQ(outcome.config->productName, QString::fromUtf8("PelmarTransfert été"));
  EXPECT_EQ(outcome.config->version, "2.0");
  EXPECT_EQ(outcome.config->downloadUrl, "https://h/setup.exe");
  // A successful fetch writes nothing to standard output.
  EXPECT_EQ(outcome.output.toStdString(), "");

  EXPECT_TRUE(responder.requestHead.startsWith("GET /PelmarTransfert/ HTTP/1.1\r\n"))
      << responder.requestHead.toStdString();
  EXPECT_EQ(responder.connections, 1);
  // The client made for the request does not outlive it.
  EXPECT_TRUE(waitFor([&] { return responder.clientClosed; }, 10000));
}

TEST_F(ApiServiceFetch, StatusOtherThanOkWritesTheStatusLine) {
  for (int status : {500, 404}) {
    SCOPED_TRACE(status);
    Responder responder({httpReply(status, R"({"Version":{"version":"9.0"}})")});
    const Outcome outcome = fetch(responder.url());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.config.has_value());
    EXPECT_EQ(outcome.output.toStdString(), "Erreur API HTTP : " + std::to_string(status) + "\n");
  }
}

TEST_F(ApiServiceFetch, UnusableAnswerWritesTheUnreachableLine) {
  struct Case {
    const char* name;
    Responder::Reply reply;
  };
  // Each reply reaches the service but cannot yield a config: a wrong type, invalid or truncated
  // JSON, bad UTF-8, or a body shorter than its Content-Length, which the responder cuts short by
  // closing.
  const std::vector<Case> cases = {
      {"number as version", {httpReply(200, R"({"Version":{"nom":"P","version":2}})")}},
      {"boolean as btnOk",
       {httpReply(200, R"({"Version":{"version":"2.0"},"Message":{"btnOk":true}})")}},
      {"invalid JSON after cleaning", {httpReply(200, R"({"Version":{"version":"2.0"})")}},
      {"two values", {httpReply(200, "{} {}")}},
      {"empty body", {httpReply(200, "")}},
      {"malformed UTF-8",
       {httpReply(200, "{\"Version\":{\"nom\":\"\xff\xfe\"}}",
                  "application/json; charset=latin1")}},
      {"truncated UTF-8 sequence", {httpReply(200, "{\"Version\":{\"nom\":\"\xc3")}},
      {"body cut short",
       {"HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n{\"Version\":{}}", 0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Responder responder(c.reply);
    const Outcome outcome = fetch(responder.url());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.config.has_value());
    const QString prefix = unreachableLine(responder.url());
    EXPECT_TRUE(outcome.output.startsWith(prefix)) << outcome.output.toStdString();
    EXPECT_GT(outcome.output.size(), prefix.size() + 1) << "no reason given";
    EXPECT_EQ(outcome.output.count('\n'), 1);
    EXPECT_TRUE(outcome.output.endsWith('\n'));
  }
}

TEST_F(ApiServiceFetch, DocumentThatIsNotAnObjectEndsSilently) {
  // A valid JSON value that is not an object gives no config and no line, unlike invalid JSON. The
  // first body parses only once its trailing comma is removed, so cleaning comes before parsing.
  for (const char* body : {"[1, 2,\n]", "42", "null", "\"1.0\"", " true "}) {
    SCOPED_TRACE(body);
    Responder responder({httpReply(200, body)});
    const Outcome outcome = fetch(responder.url());
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.config.has_value());
    EXPECT_EQ(outcome.output.toStdString(), "");
  }
}

TEST_F(ApiServiceFetch, NobodyListeningWritesTheUnreachableLine) {
  QUrl closed;
  {
    // The port closes when the responder goes out of scope, leaving a loopback address with
    // nothing listening.
    Responder gone({});
    closed = gone.url();
  }
  const Outcome outcome = fetch(closed);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_FALSE(outcome.config.has_value());
  EXPECT_TRUE(outcome.output.startsWith(unreachableLine(closed))) << outcome.output.toStdString();
}

TEST_F(ApiServiceFetch, SlowAnswerIsAbandonedAfterFiveSeconds) {
  // The reply waits 6 s, past the 4.5 to 5.9 s window in which the give-up is expected.
  Responder responder({httpReply(200, R"({"Version":{"version":"2.0"}})"), 6000});
  ApiService::setEndpointForTesting(responder.url());
  QObject context;
  int calls = 0;
  std::optional<TransfertConfig> last;
  StdoutCapture capture;
  QElapsedTimer clock;
  clock.start();
  qint64 elapsedMs = -1;
  ApiService::fetchConfig(&context, [&](std::optional<TransfertConfig> config) {
    ++calls;
    last = std::move(config);
    elapsedMs = clock.elapsed();
  });
  ASSERT_TRUE(waitFor([&] { return calls > 0; }, 15000));
  // Past the moment the responder answers: the late answer must change nothing.
  waitFor([] { return false; }, 6500 - static_cast<int>(clock.elapsed()));
  const QString output = capture.text();

  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(last.has_value());
  EXPECT_GE(elapsedMs, 4500);
  EXPECT_LT(elapsedMs, 5900);
  EXPECT_TRUE(output.startsWith(unreachableLine(responder.url()))) << output.toStdString();
  EXPECT_EQ(output.count('\n'), 1);
  EXPECT_TRUE(responder.clientClosed);
}

TEST_F(ApiServiceFetch, ContextDestroyedFirstGetsNoCallAndReleasesTheClient) {
  Responder responder({httpReply(200, R"({"Version":{"version":"2.0"}})"), 1000});
  ApiService::setEndpointForTesting(responder.url());
  int calls = 0;
  {
    QObject context;
    ApiService::fetchConfig(&context, [&](const std::optional<TransfertConfig>&) { ++calls; });
    // The context is destroyed only after the request has reached the responder, so the fetch is
    // in flight when it goes.
    ASSERT_TRUE(waitFor([&] { return !responder.requestHead.isEmpty(); }, 10000));
  }
  EXPECT_TRUE(waitFor([&] { return responder.clientClosed; }, 10000));
  // Waits past the 1 s reply delay, so a late callback would have been counted.
  waitFor([] { return false; }, 1500);
  EXPECT_EQ(calls, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // fetchConfig and the responders need an application object for the event loop and networking;
  // it is created before any test runs.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
