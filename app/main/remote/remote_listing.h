#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelmar {

// A whole-tree listing of a remote share, decoded in one pass off the UI thread into the form
// the view reads: the text of every entry in one UTF-8 buffer, a small record per entry, and
// the entries of each folder in one flat table. Read-only once made.
class RemoteListing {
 public:
  // Decodes the body of GET /api/files; none when it is not a JSON array.
  static std::shared_ptr<const RemoteListing> decode(const QByteArray& body);
  // The same listing for entries already decoded.
  static std::shared_ptr<const RemoteListing> fromEntries(const QJsonArray& entries);

  int size() const { return static_cast<int>(_entries.size()); }
  bool isEmpty() const { return _entries.empty(); }

  // "name", or "path" when absent.
  QString name(int index) const { return text(_entries[index].name); }
  // "path", or "" when absent.
  QString path(int index) const { return text(_entries[index].path); }
  QString mime(int index) const { return text(_entries[index].mime); }
  std::optional<double> byteSize(int index) const;
  bool isFolder(int index) const { return _entries[index].isFolder; }
  bool isImage(int index) const { return _entries[index].isImage; }
  // The share entry, with the keys it came with.
  QJsonObject entry(int index) const;
  QJsonArray toJsonArray() const;

  // Indexes of the entries whose parent folder is `folder`, in listing order.
  std::span<const int> children(const QString& folder) const;

  static QString _formatBytes(std::optional<double> size);
  static bool _isImageFile(const QString& name, const std::optional<QString>& mime);

  // Where a string of the entry lies in the text; length -1: absent (or not a string).
  struct Text {
    std::uint32_t offset = 0;
    std::int32_t length = -1;
  };
  struct Entry {
    Text type, path, name, mime, modified;
    double size = 0;
    bool hasSize = false;
    bool nameReceived = false;
    bool isFolder = false;
    bool isImage = false;
  };

 private:
  friend class RemoteListingBuilder;

  QString text(Text span) const {
    return span.length <= 0 ? QString()
                            : QString::fromUtf8(_text.data() + span.offset, qsizetype(span.length));
  }
  std::string_view bytes(Text span) const {
    return span.length <= 0 ? std::string_view()
                            : std::string_view(_text).substr(span.offset, std::size_t(span.length));
  }

  std::string _text;
  std::vector<Entry> _entries;
  std::vector<int> _byFolder;  // entry indexes grouped by parent folder, listing order kept
  // Parent folder (UTF-8) to its [begin, end) in _byFolder; the keys point into _text.
  std::unordered_map<std::string_view, std::pair<int, int>> _folders;
};

// The entries of one remote folder, in listing order. A new listing or folder resets the
// model; the view puts back its scroll position and hovered row with rowOfPath().
class RemoteFolderModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Kind { Folder, File, Picture };
  enum Role {
    NameRole = Qt::DisplayRole,
    PathRole = Qt::UserRole + 1,
    SizeTextRole,
    KindRole,
    MimeRole,
    EntryRole,  // the share entry as received (QJsonObject)
  };

  using QAbstractListModel::QAbstractListModel;

  void setListing(std::shared_ptr<const RemoteListing> listing);
  void setFolder(const QString& folder);
  const std::shared_ptr<const RemoteListing>& listing() const { return _listing; }
  QString folder() const { return _folder; }

  // The row of the entry with this path, or -1.
  int rowOfPath(const QString& path) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  void reload();

  std::shared_ptr<const RemoteListing> _listing;
  QString _folder;
  std::span<const int> _rows;  // entry indexes, in _listing
};

}  // namespace pelmar
