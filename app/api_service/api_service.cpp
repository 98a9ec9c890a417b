#include "api_service/api_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <cstdio>
#include <stdexcept>
#include <utility>

#ifndef PELMAR_UPDATE_ENDPOINT
#error "PELMAR_UPDATE_ENDPOINT must be set by the build"
#endif

namespace pelmar {

namespace {

const QString kAppVersion = QStringLiteral("1.0");
constexpr int kExchangeLimitMs = 5000;

QUrl& endpointOverride() {
  static QUrl url;
  return url;
}

// The update check's lines are read on the console, possibly while the program keeps running:
// each goes out whole and at once.
void writeLine(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

QString typeName(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      return QStringLiteral("un booléen");
    case QJsonValue::Double:
      return QStringLiteral("un nombre");
    case QJsonValue::String:
      return QStringLiteral("un texte");
    case QJsonValue::Array:
      return QStringLiteral("un tableau");
    case QJsonValue::Object:
      return QStringLiteral("un objet");
    default:
      return QStringLiteral("null");
  }
}

[[noreturn]] void throwWrongType(const QString& key, const QString& expected,
                                 const QJsonValue& value) {
  throw std::invalid_argument(QStringLiteral("\"%1\" doit être %2 ou null, pas %3")
                                  .arg(key, expected, typeName(value))
                                  .toStdString());
}

// A group that is null or missing reads as empty.
QJsonObject groupOf(const QJsonObject& document, const QString& key) {
  const QJsonValue value = document.value(key);
  if (value.isObject()) {
    return value.toObject();
  }
  if (value.isNull() || value.isUndefined()) {
    return {};
  }
  throwWrongType(key, QStringLiteral("un objet"), value);
}

std::optional<QString> textOf(const QJsonObject& group, const QString& key) {
  const QJsonValue value = group.value(key);
  if (value.isString()) {
    return value.toString();
  }
  if (value.isNull() || value.isUndefined()) {
    return std::nullopt;
  }
  throwWrongType(key, QStringLiteral("un texte"), value);
}

// Body of a 200 reply to record. Throws with a readable text on any fault; nothing (and no
// fault) when the document is valid JSON but not an object.
std::optional<TransfertConfig> readDocument(const QByteArray& body) {
  // The endpoint's declared character set is not trusted: the document is UTF-8.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  const QString text = decoder(body);
  if (decoder.hasError()) {
    throw std::runtime_error("la réponse n'est pas du texte UTF-8 valide");
  }

  const QByteArray json = ApiService::sanitizeJson(text).toUtf8();
  QJsonParseError error{};
  const QJsonDocument parsed = QJsonDocument::fromJson(json, &error);
  if (error.error == QJsonParseError::NoError) {
    if (!parsed.isObject()) {
      return std::nullopt;
    }
    return TransfertConfig::fromJson(parsed.object());
  }

  // Qt's reader only takes an object or an array at the top. A lone string, number, boolean
  // or null is still valid JSON, only not an object: wrapped in an array it is its single
  // element.
  QJsonParseError wrappedError{};
  const QJsonDocument wrapped = QJsonDocument::fromJson('[' + json + ']', &wrappedError);
  if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1) {
    return std::nullopt;
  }
  throw std::runtime_error(QStringLiteral("JSON invalide : %1 (octet %2)")
                               .arg(error.errorString())
                               .arg(error.offset)
                               .toStdString());
}

// One request to the endpoint. Owns its HTTP client, which goes with it when the exchange
// ends, however it ends.
class Exchange : public QObject {
 public:
  Exchange(QObject* context, ApiService::ConfigCallback done)
      : _context(context), _hasContext(context != nullptr), _done(std::move(done)) {
    _limit.setSingleShot(true);
    _limit.setTimerType(Qt::PreciseTimer);
    _limit.setInterval(kExchangeLimitMs);
    connect(&_limit, &QTimer::timeout, this, &Exchange::onTimeout);
    if (context != nullptr) {
      // Nobody is left to hear the answer: stop spending the network on it.
      connect(context, &QObject::destroyed, this, [this] { release(); });
    }
  }

  void start() {
    _url = ApiService::endpoint();
    _manager = new QNetworkAccessManager(this);
    _limit.start();
    _reply = _manager->get(QNetworkRequest(_url));
    connect(_reply, &QNetworkReply::finished, this, &Exchange::onFinished);
  }

 private:
  void onFinished() {
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
      finishWith(std::nullopt, QStringLiteral("Erreur API HTTP : %1").arg(status.toInt()));
      return;
    }
    if (_reply->error() != QNetworkReply::NoError) {
      fail(_reply->errorString());
      return;
    }
    try {
      finishWith(readDocument(_reply->readAll()), {});
    } catch (const std::exception& e) {
      fail(QString::fromUtf8(e.what()));
    }
  }

  void onTimeout() {
    fail(QStringLiteral("pas de réponse complète en %1 secondes").arg(kExchangeLimitMs / 1000));
  }

  void fail(const QString& reason) {
    finishWith(std::nullopt, QStringLiteral("Impossible de joindre l'API (%1) : %2")
                                 .arg(_url.toString(QUrl::FullyEncoded), reason));
  }

  void finishWith(std::optional<TransfertConfig> result, const QString& line) {
    if (_over) {
      return;
    }
    release();
    if (!line.isEmpty()) {
      writeLine(line);
    }
    if (!_hasContext) {
      _done(std::move(result));
    } else if (_context) {
      QMetaObject::invokeMethod(
          _context.data(), [done = std::move(_done), result = std::move(result)] { done(result); });
    }
  }

  // Whatever arrives after this is ignored; the client and its connection go away.
  void release() {
    if (_over) {
      return;
    }
    _over = true;
    _limit.stop();
    if (_reply != nullptr) {
      disconnect(_reply, nullptr, this, nullptr);
      _reply->abort();
    }
    deleteLater();
  }

  QPointer<QObject> _context;
  bool _hasContext;
  ApiService::ConfigCallback _done;
  QUrl _url;
  QTimer _limit;
  QNetworkAccessManager* _manager = nullptr;
  QNetworkReply* _reply = nullptr;
  bool _over = false;
};

}  // namespace

TransfertConfig TransfertConfig::fromJson(const QJsonObject& document) {
  // Checked in this order so that the first wrong value decides which error is reported.
  const QJsonObject version = groupOf(document, QStringLiteral("Version"));
  const QJsonObject message = groupOf(document, QStringLiteral("Message"));

  TransfertConfig config;
  config.productName = textOf(version, QStringLiteral("nom"));
  config.version = textOf(version, QStringLiteral("version"));
  config.downloadUrl = textOf(version, QStringLiteral("UrlTelechargement"));

  // The message group is validated only: nothing shows it.
  textOf(message, QStringLiteral("message"));
  textOf(message, QStringLiteral("Contenue"));
  textOf(message, QStringLiteral("btnOk"));
  return config;
}

void ApiService::fetchConfig(QObject* context, ConfigCallback done) {
  auto* exchange = new Exchange(context, std::move(done));
  exchange->start();
}

QString ApiService::sanitizeJson(const QString& text) {
  // The endpoint's document is hand-edited and sometimes keeps a trailing comma.
  static const QRegularExpression trailingComma(QStringLiteral(",\\s*([\\]}])"),
                                                QRegularExpression::UseUnicodePropertiesOption);
  QString cleaned = text;
  cleaned.replace(trailingComma, QStringLiteral("\\1"));
  return cleaned;
}

bool ApiService::needsUpdate(const std::optional<QString>& version) {
  return version.has_value() && !version->isEmpty() && *version != kAppVersion;
}

bool ApiService::isMajorUpdate(const QString& version) {
  if (version.isEmpty()) {
    return false;
  }
  const auto majorOf = [](const QString& text) { return text.section(QLatin1Char('.'), 0, 0); };
  return majorOf(version) != majorOf(kAppVersion);
}

QUrl ApiService::endpoint() {
  const QUrl& forced = endpointOverride();
  return forced.isEmpty() ? QUrl(QStringLiteral(PELMAR_UPDATE_ENDPOINT)) : forced;
}

void ApiService::setEndpointForTesting(const QUrl& url) {
  endpointOverride() = url;
}

}  // namespace pelmar
