#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QJsonObject;
class QObject;

namespace pelmar {

// What the application keeps of the update document: three optional texts, as they stand.
struct TransfertConfig {
  std::optional<QString> productName;
  std::optional<QString> version;
  std::optional<QString> downloadUrl;

  // Throws std::invalid_argument when a known key holds a value of a type it does not accept.
  static TransfertConfig fromJson(const QJsonObject& document);
};

// Update information. No state: every operation is static.
class ApiService {
 public:
  using ConfigCallback = std::function<void(std::optional<TransfertConfig>)>;

  // Asks the update endpoint once, within 5 seconds for the whole exchange, and calls `done`
  // on `context`'s thread with the record, or with nothing on any failure (after a line on
  // standard output). Never fails towards the caller.
  static void fetchConfig(QObject* context, ConfigCallback done);

  // Removes a comma followed by white space before a closing "]" or "}".
  static QString sanitizeJson(const QString& text);

  static bool needsUpdate(const std::optional<QString>& version);
  static bool isMajorUpdate(const QString& version);

  // The endpoint is fixed at build time; tests point the client at a local responder.
  static QUrl endpoint();
  static void setEndpointForTesting(const QUrl& url);
};

}  // namespace pelmar
