/*
 * Decodes a whole-tree JSON listing into RemoteRow records plus a parent-to-children index, and
 * shows one folder of it as a flat list model. decode parses the body and wraps a new
 * RemoteListing in a shared pointer whose deleter frees it on a worker thread; the constructor
 * builds one row per array element and files its index under its parent path. RemoteFolderModel
 * holds the shared listing and the folder shown, and reload copies that folder's index vector,
 * resetting the model whenever either changes. data maps each role to a field of the row.
 */
#include "main/remote/remote_listing.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QThreadPool>

namespace pelmar {

std::shared_ptr<const RemoteListing> RemoteListing::decode(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  // Invalid JSON and valid JSON that is not an array both give null.
  if (error.error != QJsonParseError::NoError || !document.isArray()) {
    return nullptr;
  }
  // A big listing takes a while to free as well: the last reference, wherever it goes, leaves
  // that to a worker thread.
  return std::shared_ptr<const RemoteListing>(
      new RemoteListing(document.array()), [](const RemoteListing* listing) {
        if (QThreadPool* pool = QThreadPool::globalInstance()) {
          pool->start([listing] { delete listing; });
        } else {
          delete listing;  // the application is ending
        }
      });
}

// Every array element gets exactly one row, non-objects included as empty rows, so a row index is
// also the index in _entries that EntryRole reads back.
RemoteListing::RemoteListing(QJsonArray entries) : _entries(std::move(entries)) {
  _rows.reserve(_entries.size());
  for (const auto& value : std::as_const(_entries)) {
    const QJsonObject entry = value.toObject();
    RemoteRow row;
    const QJsonValue path = entry.value(QLatin1String("path"));
    row.hasPath = path.isString();
    row.path = path.toString();
    const QJsonValue name = entry.value(QLatin1String("name"));
    // For {"path":"docs/a.txt"} with no name, name becomes "docs/a.txt" and parent "docs"; a path
    // with no slash, or no path at all, puts the row under the root "".
    row.name = name.isString() ? name.toString() : row.path;
    const qsizetype slash = row.path.lastIndexOf(QLatin1Char('/'));
    row.parent = slash < 0 ? QString() : row.path.left(slash);
    row.isFolder = entry.value(QLatin1String("type")).toString() == QLatin1String("folder");
    const QJsonValue mime = entry.value(QLatin1String("mime"));
    std::optional<QString> mimeText;
    if (mime.isString()) {
      // Only a string mime is kept; otherwise row.mime stays empty and mimeText stays unset for
      // _isImageFile.
      mimeText = row.mime = mime.toString();
    }
    const QJsonValue size = entry.value(QLatin1String("size"));
    // Only a JSON number counts; a size given as a string leaves the row without one.
    if (size.isDouble()) {
      row.size = size.toDouble();
    }
    row.isImage = !row.isFolder && _isImageFile(row.name, mimeText);
    // The row's index is the row count before it is appended.
    _children[row.parent].append(static_cast<int>(_rows.size()));
    _rows.append(std::move(row));
  }
}

const QVector<int>& RemoteListing::children(const QString& folder) const {
  // An unknown folder gets this shared empty vector, so a reference can always be returned.
  static const QVector<int> kNone;
  const auto found = _children.constFind(folder);
  return found == _children.cend() ? kNone : *found;
}

// Divides by 1024 at most three times: 1 536 000 becomes 1500 then 1.46, printed "1.5 Mo"; 512
// prints "512.0 o", and sizes of 1024 Go or more stay in Go.
QString RemoteListing::_formatBytes(std::optional<double> size) {
  if (!size || *size == 0) {
    return QStringLiteral("0 o");
  }
  static const char* const kUnits[] = {"o", "Ko", "Mo", "Go"};
  double number = *size;
  int unit = 0;
  while (number >= 1024 && unit < 3) {
    number /= 1024;
    ++unit;
  }
  return QString::number(number, 'f', 1) + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

bool RemoteListing::_isImageFile(const QString& name, const std::optional<QString>& mime) {
  if (mime && mime->startsWith(QLatin1String("image/"))) {
    return true;
  }
  static const QRegularExpression kImageName(QStringLiteral("\\.(jpg|jpeg|png|webp|gif|bmp)$"),
                                             QRegularExpression::CaseInsensitiveOption);
  return kImageName.match(name).hasMatch();
}

void RemoteFolderModel::setListing(std::shared_ptr<const RemoteListing> listing) {
  _listing = std::move(listing);
  reload();
}

void RemoteFolderModel::setFolder(const QString& folder) {
  // The same folder with a listing already set changes nothing; without a listing it still resets.
  if (folder == _folder && _listing) {
    return;
  }
  _folder = folder;
  reload();
}

void RemoteFolderModel::reload() {
  beginResetModel();
  // Copies the folder's indexes; no listing leaves the model empty.
  _rows = _listing ? _listing->children(_folder) : QVector<int>();
  endResetModel();
}

// A linear search over the folder's rows, comparing full paths.
int RemoteFolderModel::rowOfPath(const QString& path) const {
  if (!_listing) {
    return -1;
  }
  for (int row = 0; row < _rows.size(); ++row) {
    if (_listing->row(_rows[row]).path == path) {
      return row;
    }
  }
  return -1;
}

int RemoteFolderModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant RemoteFolderModel::data(const QModelIndex& index, int role) const {
  // Covers a stale index whose row is past the current folder's end.
  if (!_listing || !index.isValid() || index.row() >= _rows.size()) {
    return {};
  }
  const int entry = _rows[index.row()];
  const RemoteRow& row = _listing->row(entry);
  switch (role) {
    case NameRole:
      return row.name;
    case PathRole:
      return row.path;
    case SizeTextRole:
      return RemoteListing::_formatBytes(row.size);
    case KindRole:
      // Folders win over pictures, since isImage is false for every folder.
      return row.isFolder ? Folder : (row.isImage ? Picture : File);
    case MimeRole:
      return row.mime;
    case EntryRole:
      return _listing->entries().at(entry).toObject();
    default:
      return {};
  }
}

QHash<int, QByteArray> RemoteFolderModel::roleNames() const {
  return {{NameRole, "name"}, {PathRole, "path"}, {SizeTextRole, "sizeText"},
          {KindRole, "kind"}, {MimeRole, "mime"}, {EntryRole, "entry"}};
}

}  // namespace pelmar
