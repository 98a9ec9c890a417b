#pragma once

#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTimer>

namespace pelmar {

class ThumbnailLoader;

// The rows of a remote folder: Qt makes and paints only the rows on screen. Each row shows its
// picture (folder, document, or the image's thumbnail), its name and size, and at the right a
// download button (files), a menu button and a chevron (folders).
class RemoteListView : public QListView {
  Q_OBJECT
 public:
  enum class Part { None, Row, Download, Menu };
  static constexpr int kRowHeight = 60;
  static constexpr int kPictureSide = 38;

  explicit RemoteListView(QWidget* parent = nullptr);

  // Where previews are fetched from: the base address of the remote share.
  void setBaseAddress(const QString& base);
  QString baseAddress() const { return _base; }
  ThumbnailLoader* thumbnails() const { return _thumbnails; }

  // The parts of a row drawn in `row` (viewport coordinates).
  static QRect pictureRect(const QRect& row);
  static QRect downloadRect(const QRect& row);
  static QRect menuRect(const QRect& row, bool folder);
  static QRect chevronRect(const QRect& row);
  Part partAt(const QPoint& position, QModelIndex* index = nullptr) const;

  // The key and address of a row's thumbnail; empty for rows without one.
  QString thumbnailKey(const QModelIndex& index) const;
  QString previewAddress(const QModelIndex& index) const;

  QModelIndex hoveredIndex() const { return _hovered; }
  Part hoveredPart() const { return _hoveredPart; }
  QModelIndex pressedIndex() const { return _pressed; }

 signals:
  void rowClicked(const QModelIndex& index);
  void downloadClicked(const QModelIndex& index);
  void menuClicked(const QModelIndex& index, const QPoint& globalPosition);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void hover(const QPoint& position);
  void trimThumbnails();

  ThumbnailLoader* _thumbnails;
  QString _base;
  QPersistentModelIndex _hovered;
  Part _hoveredPart = Part::None;
  QPersistentModelIndex _pressed;
  QString _pressedPath;
  Part _pressedPart = Part::None;
  QTimer _trim;
};

class RemoteRowDelegate : public QStyledItemDelegate {
 public:
  explicit RemoteRowDelegate(RemoteListView* view);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  RemoteListView* _view;
};

}  // namespace pelmar
