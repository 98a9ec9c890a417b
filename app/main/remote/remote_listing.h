#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QVector>
#include <memory>
#include <optional>

namespace pelmar {

// One entry of a remote listing, with what a row shows worked out once per listing.
struct RemoteRow {
  QString name;    // "name", or "path" when absent
  QString path;    // "path", or "" when absent
  QString parent;  // the path before its last "/"
  QString mime;
  std::optional<double> size;
  bool isFolder = false;
  bool isImage = false;
  bool hasPath = false;
};

// A whole-tree listing of a remote share, decoded and indexed by parent folder once, so that
// opening a folder does not walk the tree again. Built off the UI thread; read-only after.
class RemoteListing {
 public:
  // Decodes the body of GET /api/files; none when it is not a JSON array.
  static std::shared_ptr<const RemoteListing> decode(const QByteArray& body);
  explicit RemoteListing(QJsonArray entries);

  const QJsonArray& entries() const { return _entries; }
  const RemoteRow& row(int index) const { return _rows[index]; }
  int size() const { return static_cast<int>(_rows.size()); }
  // Indexes of the entries whose parent folder is `folder`, in listing order.
  const QVector<int>& children(const QString& folder) const;

  static QString _formatBytes(std::optional<double> size);
  static bool _isImageFile(const QString& name, const std::optional<QString>& mime);

 private:
  QJsonArray _entries;
  QVector<RemoteRow> _rows;
  QHash<QString, QVector<int>> _children;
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
  QVector<int> _rows;  // entry indexes
};

}  // namespace pelmar
