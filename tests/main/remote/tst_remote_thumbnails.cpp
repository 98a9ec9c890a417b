/*
 * Tests how ThumbnailLoader gets small pictures from a remote share. It checks how a download
 * address becomes a small-picture address, that a HEIC file this program cannot read still gets a
 * square picture from the share, and that a refused file ends Broken. It also checks that a share
 * answering 404 for small pictures is served from originals. OlderShare is a minimal loopback HTTP
 * server that records each request target. `await` polls the loader with one key and address until
 * the status leaves Loading. The tests that load pictures each build their own loader.
 */
#include "main/remote/remote_thumbnails.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "server/local_server.h"

using namespace pelmar;

namespace {
// Upper bound in milliseconds for every wait in these tests: 20000 ms is 20 s.
constexpr int kWait = 20000;
// Side given to ThumbnailLoader. It shows up as size=38 in the small-picture request and is the
// expected pixmap width and height.
constexpr int kSide = 38;

// An older share: no small pictures (404), and the original of every file is this PNG.
class OlderShare : public QTcpServer {
 public:
  // Request targets in arrival order, such as "/api/thumbnail?path=a.png&size=38";
  // olderShareFallsBackToOriginals compares the whole list.
  QStringList requested;
  // PNG bytes encoded once in the constructor and sent as the body of every download reply.
  QByteArray picture;
  OlderShare() {
    // A 120x90 solid red image; its content only needs to decode.
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer(&picture);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Loops over nextPendingConnection because one newConnection signal can stand for several
    // queued sockets.
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // Treats whatever arrived in this read as the request head. The target is the second
          // space-separated token of the request line, and value(1) yields an empty array when
          // there is no space.
          const QByteArray head = socket->readAll();
          const QByteArray target = head.split(' ').value(1);
          requested << QString::fromLatin1(target);
          // Only targets starting with /api/download get the picture. Every other target,
          // /api/thumbnail included, gets 404, which is what marks this share as older.
          const bool original = target.startsWith("/api/download");
          const QByteArray body = original ? picture : QByteArray("Not Found");
          // Content-Length and Connection: close tell the client where the body ends before the
          // socket is closed.
          socket->write((original ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                        QByteArray("Content-Length: ") + QByteArray::number(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
          // One request, one reply: the connection is closed right after writing.
          socket->disconnectFromHost();
        });
      }
    });
  }
};
}  // namespace

// Private slots run in declaration order. The helpers are static and take the loader and port
// explicitly, so no test depends on another.
class RemoteThumbnailsTest : public QObject {
  Q_OBJECT

  static QUrl download(quint16 port, const QString& encodedPath) {
    // Builds the address the loader receives. encodedPath is inserted as is, and StrictMode keeps
    // its percent escapes unchanged.
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api/download?path=%2&inline=true")
                    .arg(port)
                    .arg(encodedPath),
                QUrl::StrictMode);
  }
  // Polls loader.picture with the same key and URL until the status is no longer Loading, or kWait
  // passes. The last status read is returned, so a timeout comes back as Loading and fails the
  // caller's comparison.
  static ThumbnailLoader::Status await(ThumbnailLoader& loader, const QString& key,
                                       const QUrl& url) {
    // Starts at Loading so that a loader that never reports anything reads as still loading.
    ThumbnailLoader::Status status = ThumbnailLoader::Status::Loading;
    (void)QTest::qWaitFor(
        [&] {
          loader.picture(key, url, &status);
          return status != ThumbnailLoader::Status::Loading;
        },
        kWait);
    return status;
  }

 private slots:
  // Each row gives a download address and the expected small-picture address at size 76; an empty
  // string means none is made.
  void smallPictureAddress_data() {
    QTest::addColumn<QString>("download");
    QTest::addColumn<QString>("small");
    // The path keeps %2F and the percent-encoded accents, inline=true is dropped, and size=76 is
    // appended.
    QTest::newRow("photo in a folder, accents")
        << "http://10.0.0.2:8080/api/download?path=Vacances%2F%C3%A9t%C3%A9.JPG&inline=true"
        << "http://10.0.0.2:8080/api/thumbnail?path=Vacances%2F%C3%A9t%C3%A9.JPG&size=76";
    QTest::newRow("HEIC, space as %20") << "http://h:1/api/download?path=IMG%200001.heic"
                                        << "http://h:1/api/thumbnail?path=IMG%200001.heic&size=76";
    // A %2B must stay escaped; decoded, a plus in a query can be read as a space.
    QTest::newRow("a plus sign stays encoded")
        << "http://h:1/api/download?path=a%2Bb.webp&inline=true"
        << "http://h:1/api/thumbnail?path=a%2Bb.webp&size=76";
    // For a .bmp file no small-picture address is expected.
    QTest::newRow("a picture the share does not make") << "http://h:1/api/download?path=x.bmp"
                                                       << "";
    // Only /api/download addresses are converted; any other endpoint gives an empty result.
    QTest::newRow("not a download") << "http://h:1/api/files?path=x.png"
                                    << "";
    // Without a path parameter there is nothing to ask for, so the result is empty.
    QTest::newRow("no path") << "http://h:1/api/download?inline=true"
                             << "";
  }
  void smallPictureAddress() {
    QFETCH(QString, download);
    QFETCH(QString, small);
    // Parsing with StrictMode and comparing the FullyEncoded string checks the escapes byte for
    // byte, not just the decoded meaning.
    const QUrl made = ThumbnailLoader::smallPictureAddress(QUrl(download, QUrl::StrictMode), 76);
    QCOMPARE(made.toString(QUrl::FullyEncoded), small);
  }

  // A HEIC photo, which this program cannot decode itself, gets its picture from the share.
  void picturesComeFromTheShare() {
    // A temporary folder is the root of the share; it is removed when the test ends.
    QTemporaryDir shared;
    QImage source(320, 240, QImage::Format_RGB32);
    source.fill(Qt::darkGreen);
    QVERIFY(source.save(shared.filePath("source.png")));
    // Needs the heif-enc tool on PATH: QProcess::execute returns -2 when it cannot start and -1 on
    // a crash, so only a real encode gives 0.
    const int made = QProcess::execute(
        "heif-enc",
        {"-q", "50", "-o", shared.filePath("IMG_0001.HEIC"), shared.filePath("source.png")});
    QCOMPARE(made, 0);
    // Proves Qt here cannot read the HEIC file, so a Ready result can only come from the share's
    // small picture.
    QVERIFY(QImage(shared.filePath("IMG_0001.HEIC")).isNull());
    // A real LocalServer over the folder; start() returns the bound port, and 0 is treated as
    // failure.
    auto server = std::make_shared<LocalServer>(shared.path().toStdString(), [] {});
    const quint16 port = static_cast<quint16>(server->start());
    QVERIFY(port != 0);

    ThumbnailLoader loader(kSide);
    QCOMPARE(await(loader, "heic", download(port, "IMG_0001.HEIC")),
             ThumbnailLoader::Status::Ready);
    // Once Ready, one more call with the same key and address returns the cached pixmap.
    ThumbnailLoader::Status status{};
    const QPixmap* picture = loader.picture("heic", download(port, "IMG_0001.HEIC"), &status);
    QVERIFY(picture);
    // A 320x240 source still ends as a kSide x kSide square.
    QCOMPARE(picture->size(), QSize(kSide, kSide));
    // The centre pixel's green channel above 80 shows the dark green content survived the HEIC
    // round trip.
    QCOMPARE(picture->toImage().pixelColor(kSide / 2, kSide / 2).green() > 80, true);
    // what the share refuses is the grey icon, not a retry of the original
    QCOMPARE(await(loader, "missing", download(port, "absent.jpg")),
             ThumbnailLoader::Status::Broken);
  }

  // One 404 tells an older share; this row and the next take the original.
  void olderShareFallsBackToOriginals() {
    // Listens on a free loopback port; serverPort() gives it to `download`.
    OlderShare share;
    QVERIFY(share.listen(QHostAddress::LocalHost));
    ThumbnailLoader loader(kSide);
    // First key: the loader asks for a small picture, gets 404, then loads the original.
    QCOMPARE(await(loader, "a", download(share.serverPort(), "a.png")),
             ThumbnailLoader::Status::Ready);
    // Second key, same share: Ready as well, with no new small-picture attempt.
    QCOMPARE(await(loader, "b", download(share.serverPort(), "b.jpg")),
             ThumbnailLoader::Status::Ready);
    // Exactly three requests in this order. A single /api/thumbnail attempt for a.png precedes two
    // originals, and b.jpg is never asked for as a small picture.
    QCOMPARE(share.requested, QStringList({"/api/thumbnail?path=a.png&size=38",
                                           "/api/download?path=a.png&inline=true",
                                           "/api/download?path=b.jpg&inline=true"}));
  }
};

QTEST_MAIN(RemoteThumbnailsTest)
#include "tst_remote_thumbnails.moc"
