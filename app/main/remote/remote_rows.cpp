/*
 * Draws and drives the rows of the remote folder list: RemoteListView handles mouse, keyboard and
 * hover, and RemoteRowDelegate paints each row from the model's roles. Both use the same static
 * rectangle functions, so the part partAt finds under a point is the button painted there. A press
 * records the part and the entry's path, and a release on the same part of the entry with that
 * path emits rowClicked, downloadClicked or menuClicked. Picture rows get thumbnails from a
 * ThumbnailLoader keyed by preview address, modification time and size; the delegate asks for them
 * while painting, and after scrolls and resizes a timer tells the loader to keep only the visible
 * rows' keys.
 */
#include "main/remote/remote_rows.h"

#include <QHelpEvent>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QScrollBar>
#include <QToolTip>

#include "main/remote/remote_listing.h"
#include "main/remote/remote_share_client.h"
#include "main/remote/remote_thumbnails.h"
#include "main/style/icons.h"
#include "main/style/palette.h"
#include "main/style/svg_icon.h"
#include "main/widgets/screen_widgets.h"
#include "main/window/texts.h"

namespace pelmar {

namespace {

constexpr int kSidePadding = 16;
constexpr int kButtonSide = 36;
constexpr int kChevronSide = 20;
constexpr int kIconSide = 20;
constexpr qreal kThumbnailRadius = 8;

const QColor kAmber = QColor(0xF5, 0x9E, 0x0B);
const QColor kHoverRow = QColor::fromRgba(colors::kPageBackground);
const QColor kPressedRow = QColor::fromRgba(colors::kSlateLight);

// Drawn once per colour, size and screen ratio: rows are painted often.
QPixmap icon(const QString& markup, const QColor& colour, int size, qreal ratio) {
  // The key joins a hash of the markup with the colour, size and ratio; a miss builds the pixmap
  // and stores it in the global QPixmapCache.
  const QString key = QStringLiteral("remote-row %1 %2 %3 %4")
                          .arg(qHash(markup))
                          .arg(colour.rgba())
                          .arg(size)
                          .arg(ratio);
  QPixmap pixmap;
  if (!QPixmapCache::find(key, &pixmap)) {
    pixmap = buildSvgIcon(markup, colour, size, ratio);
    QPixmapCache::insert(key, pixmap);
  }
  return pixmap;
}

void drawCentred(QPainter* painter, const QRect& box, const QPixmap& pixmap) {
  // Centres by device-independent size, so a 30 px icon built at ratio 2 (60×60 device pixels) is
  // placed as 30×30.
  const QSizeF size = pixmap.deviceIndependentSize();
  painter->drawPixmap(QPointF(box.x() + (box.width() - size.width()) / 2,
                              box.y() + (box.height() - size.height()) / 2),
                      pixmap);
}

}  // namespace

// ---- the view

RemoteListView::RemoteListView(QWidget* parent)
    : QListView(parent),
      _thumbnails(new ThumbnailLoader(
          qRound(kPictureSide * (parent ? parent->devicePixelRatioF() : 1.0)), this)) {
  // The loader's side comes from the parent's ratio now; paint resets it for whatever screen the
  // list is later on.
  setObjectName(QStringLiteral("remoteList"));
  setItemDelegate(new RemoteRowDelegate(this));
  setUniformItemSizes(true);
  // Nothing is selected; clicks go through the press and release handlers below instead.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  // Tracking delivers moves without a button held, which hover() needs to light up rows and
  // buttons.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  viewport()->setAutoFillBackground(false);
  // One wheel or arrow step scrolls half a row, in pixels.
  verticalScrollBar()->setSingleStep(kRowHeight / 2);
  // Any finished thumbnail repaints the whole viewport, so every row showing it picks it up.
  connect(_thumbnails, &ThumbnailLoader::loaded, viewport(), [this] { viewport()->update(); });
  // A zero-delay single shot: many scroll or resize events in one pass of the event loop give one
  // trim.
  _trim.setSingleShot(true);
  _trim.setInterval(0);
  connect(&_trim, &QTimer::timeout, this, &RemoteListView::trimThumbnails);
}

// Keys contain the preview address, which depends on the base, so pending thumbnails of the old
// share are cancelled; an unchanged base keeps them.
void RemoteListView::setBaseAddress(const QString& base) {
  if (base == _base) {
    return;
  }
  _base = base;
  _thumbnails->cancelAll();
  viewport()->update();
}

QRect RemoteListView::pictureRect(const QRect& row) {
  return {row.x() + kSidePadding, row.y() + (row.height() - kPictureSide) / 2, kPictureSide,
          kPictureSide};
}

QRect RemoteListView::chevronRect(const QRect& row) {
  return {row.right() - 8 - kChevronSide, row.y() + (row.height() - kChevronSide) / 2, kChevronSide,
          kChevronSide};
}

// Folders put the menu 2 px left of the chevron, files 8 px from the right edge. For a row whose
// right is 400, a file's menu spans 356 to 391 and its download button, 38 px further left, 318 to
// 353.
QRect RemoteListView::menuRect(const QRect& row, bool folder) {
  const int right = folder ? chevronRect(row).left() - 2 : row.right() - 8;
  return {right - kButtonSide, row.y() + (row.height() - kButtonSide) / 2, kButtonSide,
          kButtonSide};
}

QRect RemoteListView::downloadRect(const QRect& row) {
  return menuRect(row, false).translated(-kButtonSide - 2, 0);
}

// Menu is tested before Download, and folders have no download part; anywhere else on a valid row,
// the chevron and picture included, is Row.
RemoteListView::Part RemoteListView::partAt(const QPoint& position, QModelIndex* index) const {
  const QModelIndex at = indexAt(position);
  if (index) {
    *index = at;
  }
  if (!at.isValid()) {
    return Part::None;
  }
  const QRect row = visualRect(at);
  const bool folder = at.data(RemoteFolderModel::KindRole).toInt() == RemoteFolderModel::Folder;
  if (menuRect(row, folder).contains(position)) {
    return Part::Menu;
  }
  if (!folder && downloadRect(row).contains(position)) {
    return Part::Download;
  }
  return Part::Row;
}

QString RemoteListView::previewAddress(const QModelIndex& index) const {
  return RemoteShareClient::previewAddress(_base,
                                           index.data(RemoteFolderModel::PathRole).toString());
}

QString RemoteListView::thumbnailKey(const QModelIndex& index) const {
  if (index.data(RemoteFolderModel::KindRole).toInt() != RemoteFolderModel::Picture) {
    return {};
  }
  // The same picture as long as the file keeps its size and date.
  const QJsonObject entry = index.data(RemoteFolderModel::EntryRole).toJsonObject();
  // Fields are joined by newlines; a missing modified or size gives an empty field, not a
  // different key format.
  return previewAddress(index) + QLatin1Char('\n') +
         entry.value(QLatin1String("modified")).toVariant().toString() + QLatin1Char('\n') +
         entry.value(QLatin1String("size")).toVariant().toString();
}

// Left presses never reach the base class; the pressed row becomes current so Return acts on it,
// and the focus moves to the list.
void RemoteListView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QListView::mousePressEvent(event);
    return;
  }
  QModelIndex index;
  _pressedPart = partAt(event->position().toPoint(), &index);
  _pressed = index;
  // An empty path when the press is below the last row.
  _pressedPath = index.data(RemoteFolderModel::PathRole).toString();
  if (index.isValid()) {
    setCurrentIndex(index);
  }
  setFocus(Qt::MouseFocusReason);
  viewport()->update();
}

void RemoteListView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QListView::mouseReleaseEvent(event);
    return;
  }
  QModelIndex index;
  const Part part = partAt(event->position().toPoint(), &index);
  // The pressed part is cleared whatever the release turns out to be.
  const Part pressedPart = std::exchange(_pressedPart, Part::None);
  _pressed = QModelIndex();
  viewport()->update();
  // A click is a press and a release on the same part of the same entry; the entry is known
  // by its path, so a listing that came in between does not lose the click.
  if (!index.isValid() || part != pressedPart ||
      index.data(RemoteFolderModel::PathRole).toString() != _pressedPath) {
    return;
  }
  switch (part) {
    case Part::Row:
      emit rowClicked(index);
      break;
    case Part::Download:
      emit downloadClicked(index);
      break;
    case Part::Menu:
      // The menu is anchored at the bottom left of its button, in global coordinates.
      emit menuClicked(
          index, viewport()->mapToGlobal(
                     menuRect(visualRect(index), index.data(RemoteFolderModel::KindRole).toInt() ==
                                                     RemoteFolderModel::Folder)
                         .bottomLeft()));
      break;
    case Part::None:
      break;
  }
}

// Qt sends press, release, double-click, release; treating the double-click as a press lets the
// second release complete its own click.
void RemoteListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // A second click is a click of its own: opening a folder and then a row of it.
  mousePressEvent(event);
}

// Moves go only to hover(), never to the base class.
void RemoteListView::mouseMoveEvent(QMouseEvent* event) {
  hover(event->position().toPoint());
}

void RemoteListView::leaveEvent(QEvent* event) {
  _hovered = QModelIndex();
  _hoveredPart = Part::None;
  viewport()->update();
  QListView::leaveEvent(event);
}

void RemoteListView::hover(const QPoint& position) {
  QModelIndex index;
  const Part part = partAt(position, &index);
  // Repaints only when the row or part changes; the cursor is reset on every move.
  if (index != _hovered || part != _hoveredPart) {
    _hovered = index;
    _hoveredPart = part;
    viewport()->update();
  }
  viewport()->setCursor(index.isValid() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Return or Enter on the current row acts as a click on the row; other keys, such as arrows, go to
// the base class.
void RemoteListView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      currentIndex().isValid()) {
    emit rowClicked(currentIndex());
    return;
  }
  QListView::keyPressEvent(event);
}

// Every tooltip event stops here: over a download button it shows the text, anywhere else it hides
// any tooltip, and the base class never sees one.
bool RemoteListView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    if (partAt(help->pos()) == Part::Download) {
      QToolTip::showText(help->globalPos(), texts::kDownload, viewport());
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QListView::viewportEvent(event);
}

void RemoteListView::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  // The pointer now rests on another row.
  hover(viewport()->mapFromGlobal(QCursor::pos()));
  // A scroll changes which rows are visible, so the thumbnails to keep are worked out again.
  _trim.start();
}

void RemoteListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  _trim.start();
}

// Keeps the rows from the one at the top left down to the one at the bottom, or to the last row
// when the bottom point has no row. With rows 10 to 17 visible, the keys of the pictures among
// them are kept and the loader drops the rest; an empty view keeps none.
void RemoteListView::trimThumbnails() {
  QSet<QString> wanted;
  if (model()) {
    const QModelIndex first = indexAt(QPoint(1, 1));
    const int last = indexAt(QPoint(1, viewport()->height() - 1)).row();
    if (first.isValid()) {
      const int end = last < 0 ? model()->rowCount() - 1 : last;
      for (int row = first.row(); row <= end; ++row) {
        const QString key = thumbnailKey(model()->index(row, 0));
        if (!key.isEmpty()) {
          wanted.insert(key);
        }
      }
    }
  }
  _thumbnails->keepOnly(wanted);
}

// ---- the delegate

RemoteRowDelegate::RemoteRowDelegate(RemoteListView* view)
    : QStyledItemDelegate(view), _view(view) {}

// Every row has the same height, which matches setUniformItemSizes.
QSize RemoteRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {200, RemoteListView::kRowHeight};
}

void RemoteRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect row = option.rect;
  // The ratio comes from the paint device, so icons follow the screen the list is drawn on.
  const qreal ratio = painter->device()->devicePixelRatioF();
  const int kind = index.data(RemoteFolderModel::KindRole).toInt();
  const bool folder = kind == RemoteFolderModel::Folder;
  const bool hovered = index == _view->hoveredIndex();
  const bool pressed = index == _view->pressedIndex();

  if (pressed || hovered) {
    painter->fillRect(row, pressed ? kPressedRow : kHoverRow);
  }
  // A 1 px separator along the bottom of each row except the last, inset by the side padding.
  if (index.row() + 1 < index.model()->rowCount()) {
    painter->fillRect(
        QRect(row.left() + kSidePadding, row.bottom(), row.width() - 2 * kSidePadding, 1),
        QColor::fromRgba(colors::kSlateBorder));
  }

  // The leading picture.
  const QRect picture = RemoteListView::pictureRect(row);
  const QColor grey = QColor::fromRgba(colors::kGreyLight);
  if (kind == RemoteFolderModel::Folder) {
    drawCentred(painter, picture, icon(icons::folder(), kAmber, 30, ratio));
  } else if (kind == RemoteFolderModel::File) {
    drawCentred(painter, picture, icon(icons::document(), grey, 28, ratio));
  } else {
    // Made for the screen the list is on now.
    _view->thumbnails()->setSide(qRound(RemoteListView::kPictureSide * ratio));
    // Only Broken draws the placeholder; while a thumbnail is still loading the picture area stays
    // blank.
    ThumbnailLoader::Status status = ThumbnailLoader::Status::Loading;
    const QPixmap* thumbnail = _view->thumbnails()->picture(
        _view->thumbnailKey(index), QUrl(_view->previewAddress(index)), &status);
    if (thumbnail) {
      QPainterPath rounded;
      rounded.addRoundedRect(QRectF(picture), kThumbnailRadius, kThumbnailRadius);
      // Clipped to a rounded square, then clipping is turned off before the buttons are drawn.
      painter->setClipPath(rounded);
      painter->drawPixmap(picture, *thumbnail);
      painter->setClipping(false);
    } else if (status == ThumbnailLoader::Status::Broken) {
      drawCentred(painter, picture, icon(icons::picture(), grey, 28, ratio));
    }
  }

  // The buttons at the right.
  int textRight = 0;
  const QColor buttonColour = QColor::fromRgba(colors::kGrey);
  // The grey circle shows only when the pointer is on that very button of this row.
  const auto drawButton = [&](const QRect& box, const QString& markup, RemoteListView::Part part) {
    if (hovered && _view->hoveredPart() == part) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(QColor::fromRgba(colors::kSlateBorder));
      painter->drawEllipse(box);
    }
    drawCentred(painter, box, icon(markup, buttonColour, kIconSide, ratio));
  };
  const QRect menu = RemoteListView::menuRect(row, folder);
  if (folder) {
    drawCentred(painter, RemoteListView::chevronRect(row),
                icon(icons::chevronRight(), grey, 18, ratio));
    // Text stops 8 px before the menu for folders and 8 px before the download button for files.
    textRight = menu.left() - 8;
  } else {
    const QRect download = RemoteListView::downloadRect(row);
    drawButton(download, icons::download(), RemoteListView::Part::Download);
    textRight = download.left() - 8;
  }
  drawButton(menu, icons::moreVertical(), RemoteListView::Part::Menu);

  // The name, and under it the kind or the size.
  const int textLeft = picture.right() + 15;
  // Clamped at 0, so a very narrow row draws no text rather than a negative width.
  const int width = qMax(0, textRight - textLeft);
  const QFont nameFont = screenFont(14, folder ? QFont::Bold : QFont::Medium);
  const QFont detailFont = screenFont(12);
  const QFontMetrics nameMetrics(nameFont);
  const QFontMetrics detailMetrics(detailFont);
  // Name and detail are stacked 2 px apart and the pair is centred in the row's height.
  const int textHeight = nameMetrics.height() + 2 + detailMetrics.height();
  const int top = row.y() + (row.height() - textHeight) / 2;
  painter->setFont(nameFont);
  painter->setPen(QColor::fromRgba(colors::kNearBlack));
  // ElideMiddle keeps both ends of a long name, its extension among them.
  painter->drawText(QRect(textLeft, top, width, nameMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    nameMetrics.elidedText(index.data(RemoteFolderModel::NameRole).toString(),
                                           Qt::ElideMiddle, width));
  painter->setFont(detailFont);
  painter->setPen(QColor::fromRgba(colors::kGrey));
  // Folders show a fixed kind text; files and pictures show the formatted size.
  const QString detail =
      folder ? texts::kFolderKind : index.data(RemoteFolderModel::SizeTextRole).toString();
  painter->drawText(QRect(textLeft, top + nameMetrics.height() + 2, width, detailMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, detail);
  painter->restore();
}

}  // namespace pelmar
