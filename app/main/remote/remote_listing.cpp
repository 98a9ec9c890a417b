#include "main/remote/remote_listing.h"

#include <QJsonDocument>
#include <QThreadPool>
#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace pelmar {

namespace {

bool isImageMime(std::string_view mime) {
  return mime.starts_with("image/");
}

// A name ending in .jpg, .jpeg, .png, .webp, .gif or .bmp, in any case; like a pattern ending
// in "$", a final line feed is allowed after it.
bool isImageName(std::string_view name) {
  if (name.ends_with('\n')) {
    name.remove_suffix(1);
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return false;
  }
  std::string extension(name.substr(dot + 1));
  if (extension.size() > 4) {
    return false;
  }
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  for (const char* known : {"jpg", "jpeg", "png", "webp", "gif", "bmp"}) {
    if (extension == known) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Writes each entry of the listing as the parser reads it: no document tree is built.
class RemoteListingBuilder {
 public:
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);

  RemoteListingBuilder(RemoteListing& listing, std::size_t bodySize) : _listing(listing) {
    // Unescaped text is never longer than the body: the text never moves while the folder
    // keys point into it.
    _listing._text.reserve(bodySize);
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code& ec) { return open(false, ec); }
  bool on_array_end(std::size_t, boost::system::error_code&) { return close(); }
  bool on_object_begin(boost::system::error_code& ec) { return open(true, ec); }
  bool on_object_end(std::size_t, boost::system::error_code&) { return close(); }

  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    appendString(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
    appendString(s);
    const bool stored = _stringOpen;
    _stringOpen = false;
    if (!value(ec)) {
      return false;
    }
    if (stored && _field) {
      *_field = _pending;
    }
    _field = nullptr;
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    _key.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    _key.append(s.data(), s.size());
    _field = nullptr;
    _sizeKey = false;
    if (_depth == 2) {
      RemoteListing::Entry& entry = _entry;
      if (_key == "type") {
        _field = &entry.type;
      } else if (_key == "path") {
        _field = &entry.path;
      } else if (_key == "name") {
        _field = &entry.name;
      } else if (_key == "mime") {
        _field = &entry.mime;
      } else if (_key == "modified") {
        _field = &entry.modified;
      } else {
        _sizeKey = _key == "size";
      }
    }
    _key.clear();
    return true;
  }
  bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code& ec) {
    return number(double(i), ec);
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code& ec) {
    return number(double(u), ec);
  }
  bool on_double(double d, boost::json::string_view, boost::system::error_code& ec) {
    return number(d, ec);
  }
  bool on_bool(bool, boost::system::error_code& ec) { return other(ec); }
  bool on_null(boost::system::error_code& ec) { return other(ec); }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

  void finish() {
    RemoteListing& listing = _listing;
    std::vector<int> starts(_groups.size() + 1, 0);
    for (const int group : _groupOf) {
      ++starts[std::size_t(group) + 1];
    }
    for (std::size_t group = 0; group < _groups.size(); ++group) {
      starts[group + 1] += starts[group];
    }
    listing._byFolder.resize(_groupOf.size());
    std::vector<int> next(starts.begin(), starts.end() - 1);
    for (std::size_t index = 0; index < _groupOf.size(); ++index) {
      listing._byFolder[std::size_t(next[std::size_t(_groupOf[index])]++)] = int(index);
    }
    // Keys are made again on the text at its final place.
    _folderKeys.clear();
    listing._text.shrink_to_fit();
    listing._folders.reserve(_groups.size());
    for (std::size_t group = 0; group < _groups.size(); ++group) {
      listing._folders.emplace(listing.bytes(_groups[group]),
                               std::pair(starts[group], starts[group + 1]));
    }
  }

 private:
  bool open(bool object, boost::system::error_code& ec) {
    if (_depth == 0 && object) {
      ec = boost::json::error::not_array;
      return false;
    }
    if (_depth == 1) {
      _entry = {};
      if (object) {
        _inEntry = true;
      } else {
        endEntry();  // not an object: an entry with nothing in it
      }
    } else if (_depth == 2) {
      clearField();
    }
    ++_depth;
    return true;
  }

  bool close() {
    --_depth;
    if (_depth == 1 && _inEntry) {
      _inEntry = false;
      endEntry();
    }
    return true;
  }

  void appendString(boost::json::string_view s) {
    if (_depth != 2 || !_inEntry || !_field) {
      return;
    }
    std::string& text = _listing._text;
    if (!_stringOpen) {
      _stringOpen = true;
      _pending.offset = std::uint32_t(text.size());
    }
    text.append(s.data(), s.size());
    _pending.length = std::int32_t(text.size() - _pending.offset);
  }

  // A value other than an object or an array; false for a document that is no array.
  bool value(boost::system::error_code& ec) {
    if (_depth == 0) {
      ec = boost::json::error::not_array;
      return false;
    }
    if (_depth == 1) {
      _entry = {};
      endEntry();
    } else if (_depth == 2) {
      clearField();
    }
    return true;
  }

  bool number(double n, boost::system::error_code& ec) {
    const bool size = _depth == 2 && _sizeKey;
    if (!value(ec)) {
      return false;
    }
    if (size) {
      _entry.size = n;
      _entry.hasSize = true;
    }
    return true;
  }

  bool other(boost::system::error_code& ec) { return value(ec); }

  // A key seen again, or with a value that is not what it should be, counts as absent.
  void clearField() {
    if (_field) {
      *_field = {};
    }
    if (_sizeKey) {
      _entry.hasSize = false;
      _entry.size = 0;
    }
    _sizeKey = false;
  }

  void endEntry() {
    RemoteListing::Entry& entry = _entry;
    entry.nameReceived = entry.name.length >= 0;
    if (!entry.nameReceived) {
      entry.name = entry.path;
    }
    entry.isFolder = _listing.bytes(entry.type) == "folder";
    entry.isImage = !entry.isFolder && (isImageMime(_listing.bytes(entry.mime)) ||
                                        isImageName(_listing.bytes(entry.name)));
    const std::string_view path = _listing.bytes(entry.path);
    const std::size_t slash = path.rfind('/');
    const RemoteListing::Text parent{entry.path.offset,
                                     slash == std::string_view::npos ? 0 : std::int32_t(slash)};
    const auto [found, added] =
        _folderKeys.try_emplace(_listing.bytes(parent), int(_groups.size()));
    if (added) {
      _groups.push_back(parent);
    }
    _groupOf.push_back(found->second);
    _listing._entries.push_back(entry);
  }

  RemoteListing& _listing;
  int _depth = 0;
  bool _inEntry = false;
  RemoteListing::Entry _entry;
  std::string _key;
  RemoteListing::Text* _field = nullptr;
  bool _sizeKey = false;
  bool _stringOpen = false;
  RemoteListing::Text _pending;
  std::vector<RemoteListing::Text> _groups;  // each parent folder, in order of first sight
  std::unordered_map<std::string_view, int> _folderKeys;
  std::vector<int> _groupOf;  // per entry
};

std::shared_ptr<const RemoteListing> RemoteListing::decode(const QByteArray& body) {
  auto* listing = new RemoteListing;
  boost::json::basic_parser<RemoteListingBuilder> parser(boost::json::parse_options{}, *listing,
                                                         std::size_t(body.size()));
  boost::system::error_code error;
  const std::size_t read =
      parser.write_some(false, body.constData(), std::size_t(body.size()), error);
  // The parser stops after one document: anything after it makes the body no listing.
  if (error || !parser.done() || read != std::size_t(body.size())) {
    delete listing;
    return nullptr;
  }
  parser.handler().finish();
  // A big listing takes a while to free as well: the last reference, wherever it goes, leaves
  // that to a worker thread.
  return std::shared_ptr<const RemoteListing>(listing, [](const RemoteListing* old) {
    if (QThreadPool* pool = QThreadPool::globalInstance()) {
      pool->start([old] {
        delete old;
#ifdef __GLIBC__
        // Listings come and go in blocks of megabytes from several threads: without this the
        // freed blocks stay with the process, and each refresh would leave it larger.
        malloc_trim(0);
#endif
      });
    } else {
      delete old;  // the application is ending
    }
  });
}

std::shared_ptr<const RemoteListing> RemoteListing::fromEntries(const QJsonArray& entries) {
  return decode(QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

std::optional<double> RemoteListing::byteSize(int index) const {
  const Entry& entry = _entries[std::size_t(index)];
  return entry.hasSize ? std::optional<double>(entry.size) : std::nullopt;
}

QJsonObject RemoteListing::entry(int index) const {
  const Entry& entry = _entries[std::size_t(index)];
  QJsonObject object;
  const auto put = [this, &object](const char* key, Text span) {
    if (span.length >= 0) {
      object.insert(QLatin1String(key), text(span));
    }
  };
  put("type", entry.type);
  put("path", entry.path);
  if (entry.nameReceived) {
    put("name", entry.name);
  }
  if (entry.hasSize) {
    object.insert(QLatin1String("size"), entry.size);
  }
  put("mime", entry.mime);
  put("modified", entry.modified);
  return object;
}

QJsonArray RemoteListing::toJsonArray() const {
  QJsonArray array;
  for (int index = 0; index < size(); ++index) {
    array.append(entry(index));
  }
  return array;
}

std::span<const int> RemoteListing::children(const QString& folder) const {
  const QByteArray key = folder.toUtf8();
  const auto found = _folders.find(std::string_view(key.constData(), std::size_t(key.size())));
  if (found == _folders.end()) {
    return {};
  }
  return std::span<const int>(_byFolder).subspan(
      std::size_t(found->second.first), std::size_t(found->second.second - found->second.first));
}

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
  if (mime && isImageMime(mime->toStdString())) {
    return true;
  }
  return isImageName(name.toStdString());
}

void RemoteFolderModel::setListing(std::shared_ptr<const RemoteListing> listing) {
  _listing = std::move(listing);
  reload();
}

void RemoteFolderModel::setFolder(const QString& folder) {
  if (folder == _folder && _listing) {
    return;
  }
  _folder = folder;
  reload();
}

void RemoteFolderModel::reload() {
  beginResetModel();
  _rows = _listing ? _listing->children(_folder) : std::span<const int>();
  endResetModel();
}

int RemoteFolderModel::rowOfPath(const QString& path) const {
  if (!_listing) {
    return -1;
  }
  for (std::size_t row = 0; row < _rows.size(); ++row) {
    if (_listing->path(_rows[row]) == path) {
      return int(row);
    }
  }
  return -1;
}

int RemoteFolderModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant RemoteFolderModel::data(const QModelIndex& index, int role) const {
  if (!_listing || !index.isValid() || std::size_t(index.row()) >= _rows.size()) {
    return {};
  }
  const int entry = _rows[std::size_t(index.row())];
  const RemoteListing& listing = *_listing;
  switch (role) {
    case NameRole:
      return listing.name(entry);
    case PathRole:
      return listing.path(entry);
    case SizeTextRole:
      return RemoteListing::_formatBytes(listing.byteSize(entry));
    case KindRole:
      return listing.isFolder(entry) ? Folder : (listing.isImage(entry) ? Picture : File);
    case MimeRole:
      return listing.mime(entry);
    case EntryRole:
      return listing.entry(entry);
    default:
      return {};
  }
}

QHash<int, QByteArray> RemoteFolderModel::roleNames() const {
  return {{NameRole, "name"}, {PathRole, "path"}, {SizeTextRole, "sizeText"},
          {KindRole, "kind"}, {MimeRole, "mime"}, {EntryRole, "entry"}};
}

}  // namespace pelmar
