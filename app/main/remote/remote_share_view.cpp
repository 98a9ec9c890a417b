/*
 * Builds and refreshes the screen for browsing a remote share: an address row, an error line, a
 * tool row with a breadcrumb trail and two buttons, an upload progress row, and a framed panel
 * that stacks a message over the list of entries. The constructor and buildToolRow create every
 * widget once. showState is then called with each new state and updates only what differs: it
 * passes the entries through listingOf and showListing, and it rebuilds the trail only when the
 * path changes. Each user gesture is forwarded to a callback in Actions. resizeEvent flips the
 * narrow flag, which changes the margins and re-places the tool row.
 */
#include "main/remote/remote_share_view.h"

#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "main/remote/remote_listing.h"
#include "main/remote/remote_rows.h"
#include "main/remote/remote_share_client.h"
#include "main/remote/remote_thumbnails.h"
#include "main/style/button_styles.h"
#include "main/style/icons.h"
#include "main/style/palette.h"
#include "main/style/svg_icon.h"
#include "main/widgets/circular_progress.h"
#include "main/widgets/icon_view.h"
#include "main/widgets/screen_widgets.h"
#include "main/window/main_window_state.h"
#include "main/window/texts.h"

namespace pelmar {

// Each is a reference bound to the string in texts, so it names the same object the panel's labels
// are given rather than a copy.
const QString& RemoteShareView::kTitle = texts::kRemoteTitle;
const QString& RemoteShareView::kConnecting = texts::kConnecting;
const QString& RemoteShareView::kEnterAddress = texts::kEnterAddress;
const QString& RemoteShareView::kEmptyFolder = texts::kEmptyFolder;

namespace {

// Below this width the tool row puts its buttons under the trail.
constexpr int kNarrowWidth = 620;
// Shared by the address box and the Explorer button so the two sit at the same height on one row.
constexpr int kFieldHeight = 44;

const QColor kNearBlack = QColor::fromRgba(colors::kNearBlack);
const QColor kGrey = QColor::fromRgba(colors::kGrey);
const QColor kGreen = QColor::fromRgba(colors::kThemeGreen);

// One segment of the trail as a flat button. The current folder is near-black at weight 700, and
// ancestors are green at weight 400 and underline on hover. The "current" property is also set so
// style sheets can select on it.
QPushButton* crumbLink(const QString& text, bool current, QWidget* parent) {
  auto* link = new QPushButton(text, parent);
  link->setObjectName(current ? QStringLiteral("breadcrumbCurrent")
                              : QStringLiteral("breadcrumbLink"));
  link->setCursor(Qt::PointingHandCursor);
  link->setFlat(true);
  link->setFocusPolicy(Qt::TabFocus);
  link->setProperty("current", current);
  link->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent;"
                                     " color: %1; font-size: 13px; font-weight: %2;"
                                     " padding: 4px 2px; }"
                                     "QPushButton:hover { text-decoration: underline; }")
                          .arg((current ? kNearBlack : kGreen).name())
                          .arg(current ? 700 : 400));
  return link;
}

// One entry of a row's menu: icon and text, in red for "Supprimer".
QWidgetAction* menuEntry(QMenu* menu, const QString& name, const QString& text,
                         const QString& iconMarkup, const QColor& colour,
                         std::function<void()> chosen) {
  auto* action = new QWidgetAction(menu);
  // Created without a parent; setDefaultWidget below hands it to the action, which belongs to the
  // menu.
  auto* button = new QPushButton(svgIcon(iconMarkup, colour), text);
  button->setObjectName(name);
  button->setIconSize(QSize(18, 18));
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent;"
                                       " color: %1; font-size: 14px; text-align: left;"
                                       " padding: 9px 28px 9px 14px; }"
                                       "QPushButton:hover { background-color: %2; }")
                            .arg(colour.name(), QColor::fromRgba(colors::kSlateLight).name()));
  // The callback is queued on the menu's parent, not on the menu itself. The menu is deleted on
  // close in openMenu, and a call bound to it could be dropped with it.
  QObject::connect(button, &QPushButton::clicked, menu, [menu, chosen = std::move(chosen)] {
    menu->close();
    // Once the menu has let go of the keyboard, so the dialog can take it.
    QMetaObject::invokeMethod(menu->parent(), chosen, Qt::QueuedConnection);
  });
  action->setDefaultWidget(button);
  menu->addAction(action);
  return action;
}

}  // namespace

// Builds the column top to bottom: title, help, address row, error, tool row, progress, panel. The
// margins here are the wide values that resizeEvent restores.
RemoteShareView::RemoteShareView(Actions actions, QWidget* parent)
    : Screen(parent), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("remoteShareView"));
  _layout = new QVBoxLayout(this);
  _layout->setContentsMargins(32, 28, 32, 24);
  _layout->setSpacing(0);

  auto* title = makeText(kTitle, 24, QFont::Bold, kNearBlack, this);
  title->setObjectName(QStringLiteral("remoteTitle"));
  title->setWordWrap(true);
  _layout->addWidget(title);
  _layout->addSpacing(6);
  auto* help = makeText(texts::kRemoteHelp, 13, QFont::Normal, kGrey, this);
  help->setObjectName(QStringLiteral("remoteHelp"));
  help->setWordWrap(true);
  _layout->addWidget(help);
  _layout->addSpacing(18);

  // The address box and "Explorer".
  auto* addressRow = new QHBoxLayout;
  addressRow->setSpacing(10);
  _address = new QLineEdit(this);
  _address->setObjectName(QStringLiteral("remoteAddress"));
  _address->setPlaceholderText(texts::kAddressHint);
  _address->setFont(screenFont(14));
  _address->setFixedHeight(kFieldHeight);
  // textEdited fires only for user edits, not for setText, so showState writing the address back
  // does not call editAddress again.
  connect(_address, &QLineEdit::textEdited, this,
          [this](const QString& text) { _actions.editAddress(text); });
  // Return in the box and a click on the button both lead to the same explore action.
  connect(_address, &QLineEdit::returnPressed, this, [this] { _actions.explore(); });
  addressRow->addWidget(_address, 1);

  _explore = new QPushButton(this);
  _explore->setObjectName(QStringLiteral("exploreButton"));
  _explore->setAccessibleName(texts::kExplore);
  _explore->setCursor(Qt::PointingHandCursor);
  _explore->setFixedHeight(kFieldHeight);
  // The button draws its content through an inner layout: the folder icon or the spinner, then the
  // bold label.
  auto* exploreInside = new QHBoxLayout(_explore);
  exploreInside->setContentsMargins(20, 0, 22, 0);
  exploreInside->setSpacing(8);
  _exploreIcon = new IconView(icons::folder(), Qt::white, 18, _explore);
  _exploreIcon->setObjectName(QStringLiteral("exploreIcon"));
  _exploreSpinner = new CircularProgress(Qt::white, _explore, 18, 2);
  _exploreSpinner->setObjectName(QStringLiteral("exploreSpinner"));
  _exploreSpinner->hide();
  auto* exploreText = makeText(texts::kExplore, 14, QFont::Bold, Qt::white, _explore);
  exploreText->setObjectName(QStringLiteral("exploreText"));
  // The children ignore the mouse so a click anywhere on them reaches the button.
  for (QWidget* inside :
       {static_cast<QWidget*>(_exploreIcon), static_cast<QWidget*>(_exploreSpinner),
        static_cast<QWidget*>(exploreText)}) {
    inside->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  exploreInside->addWidget(_exploreIcon);
  exploreInside->addWidget(_exploreSpinner);
  exploreInside->addWidget(exploreText);
  // The button has no text of its own, so its minimum width is taken from what the inner layout
  // needs.
  _explore->setMinimumWidth(exploreInside->sizeHint().width());
  connect(_explore, &QPushButton::clicked, this, [this] { _actions.explore(); });
  addressRow->addWidget(_explore);
  _layout->addLayout(addressRow);

  // Hidden until showState finds an error in the state.
  _error = makeText(QString(), 13, QFont::Normal, QColor::fromRgba(colors::kRed), this);
  _error->setObjectName(QStringLiteral("remoteError"));
  _error->setWordWrap(true);
  _error->setContentsMargins(4, 10, 4, 0);
  _error->hide();
  _layout->addWidget(_error);
  _layout->addSpacing(16);

  _toolRow = buildToolRow();
  _layout->addWidget(_toolRow);

  // What an upload in flight has sent.
  _progressRow = new QWidget(this);
  _progressRow->setObjectName(QStringLiteral("remoteUploadProgress"));
  auto* progressLayout = new QVBoxLayout(_progressRow);
  progressLayout->setContentsMargins(2, 0, 2, 10);
  progressLayout->setSpacing(4);
  _progressText = makeText(QString(), 12, QFont::Medium, kGrey, _progressRow);
  _progressText->setObjectName(QStringLiteral("remoteUploadText"));
  _progressBar = new QProgressBar(_progressRow);
  _progressBar->setObjectName(QStringLiteral("remoteUploadBar"));
  // A range of 0 to 1000 gives per-mille steps; showState maps the sent share onto it.
  _progressBar->setRange(0, 1000);
  _progressBar->setTextVisible(false);
  _progressBar->setFixedHeight(4);
  progressLayout->addWidget(_progressText);
  progressLayout->addWidget(_progressBar);
  _progressRow->hide();
  _layout->addWidget(_progressRow);

  // The framed panel: a message, or the rows.
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("remotePanel"));
  panel->setAttribute(Qt::WA_StyledBackground);
  // Two pages, the message first and the list second; the end of showState picks between them.
  _panelPages = new QStackedLayout(panel);
  _panelPages->setContentsMargins(1, 6, 1, 6);
  _message = makeText(kEnterAddress, 14, QFont::Normal, kGrey, panel);
  _message->setObjectName(QStringLiteral("remoteMessage"));
  _message->setAlignment(Qt::AlignCenter);
  _message->setWordWrap(true);
  _message->setContentsMargins(16, 16, 16, 16);
  _panelPages->addWidget(_message);
  _list = new RemoteListView(panel);
  // The model is parented to the list, so it goes when the list does.
  _model = new RemoteFolderModel(_list);
  _list->setModel(_model);
  _panelPages->addWidget(_list);
  connect(_list, &RemoteListView::rowClicked, this, &RemoteShareView::rowClicked);
  // The address is built from the base address that showState last gave the list and the entry's
  // path.
  connect(_list, &RemoteListView::downloadClicked, this, [this](const QModelIndex& index) {
    _actions.download(RemoteShareClient::downloadAddress(
        _list->baseAddress(), index.data(RemoteFolderModel::PathRole).toString()));
  });
  connect(_list, &RemoteListView::menuClicked, this, &RemoteShareView::openMenu);
  // Stretch 1 gives the panel all the height left over by the rows above.
  _layout->addWidget(panel, 1);
}

RemoteShareView::~RemoteShareView() = default;

// Creates the trail's scroll area and the two buttons, then lets arrangeToolRow place them for the
// current _narrow, which is false at construction.
QWidget* RemoteShareView::buildToolRow() {
  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("remoteToolRow"));
  // Its width on one line is no lower bound for the page: below kNarrowWidth it takes two.
  row->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _toolLayout = new QGridLayout(row);
  _toolLayout->setContentsMargins(0, 0, 0, 12);
  _toolLayout->setHorizontalSpacing(8);
  _toolLayout->setVerticalSpacing(8);

  _crumbScroll = new QScrollArea(row);
  _crumbScroll->setObjectName(QStringLiteral("remoteBreadcrumbs"));
  _crumbScroll->setFrameShape(QFrame::NoFrame);
  _crumbScroll->setWidgetResizable(true);
  // Both scroll bars are off, and the trail is moved by code only: showBreadcrumbs scrolls it to
  // its end.
  _crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _crumbScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _crumbScroll->setFixedHeight(38);
  // Created without a parent; setWidget below reparents it into the scroll area.
  _crumbs = new QWidget;
  _crumbs->setObjectName(QStringLiteral("breadcrumbTrail"));
  _crumbLayout = new QHBoxLayout(_crumbs);
  _crumbLayout->setContentsMargins(0, 0, 0, 0);
  _crumbLayout->setSpacing(2);
  _crumbScroll->setWidget(_crumbs);
  // Neither layer paints a background, so the row behind them shows through.
  _crumbScroll->viewport()->setAutoFillBackground(false);
  _crumbs->setAutoFillBackground(false);

  _newFolder = makeButton(texts::kNewFolder,
                          {.style = ButtonStyle::Secondary,
                           .icon = icons::newFolder(),
                           .iconSize = 18,
                           .height = 38,
                           .bold = true},
                          row);
  _newFolder->setObjectName(QStringLiteral("newFolderButton"));
  connect(_newFolder, &QPushButton::clicked, this, [this] { _actions.createFolder(); });
  _upload = makeButton(texts::kAddFiles,
                       {.style = ButtonStyle::Primary,
                        .icon = icons::upload(),
                        .iconSize = 18,
                        .height = 38,
                        .bold = true},
                       row);
  _upload->setObjectName(QStringLiteral("uploadButton"));
  connect(_upload, &QPushButton::clicked, this, [this] { _actions.upload(); });
  arrangeToolRow();
  return row;
}

// Takes the three widgets out of the grid, then puts them back in one of two shapes, so no widget
// is left in an old cell. Narrow: row 0 holds the trail across columns 0 and 1, and row 1 splits
// the two buttons equally. Wide: one row where the trail takes all the stretch and the buttons
// keep their own width.
void RemoteShareView::arrangeToolRow() {
  for (QWidget* widget : {static_cast<QWidget*>(_crumbScroll), static_cast<QWidget*>(_newFolder),
                          static_cast<QWidget*>(_upload)}) {
    _toolLayout->removeWidget(widget);
  }
  for (QPushButton* button : {_newFolder, _upload}) {
    // Only buttons whose property really changed are repolished.
    if (button->property("narrow").toBool() != _narrow) {
      button->setProperty("narrow", _narrow);
      // A property selector is read again only when the style is.
      button->style()->unpolish(button);
      button->style()->polish(button);
    }
  }
  if (_narrow) {
    // The trail on a line of its own, the two buttons sharing the next.
    _toolLayout->addWidget(_crumbScroll, 0, 0, 1, 2);
    _toolLayout->addWidget(_newFolder, 1, 0);
    _toolLayout->addWidget(_upload, 1, 1);
    _toolLayout->setColumnStretch(0, 1);
    _toolLayout->setColumnStretch(1, 1);
    // Column 2 is empty in this shape, and its stretch from the wide shape is cleared.
    _toolLayout->setColumnStretch(2, 0);
  } else {
    _toolLayout->addWidget(_crumbScroll, 0, 0);
    _toolLayout->addWidget(_newFolder, 0, 1);
    _toolLayout->addWidget(_upload, 0, 2);
    _toolLayout->setColumnStretch(0, 1);
    _toolLayout->setColumnStretch(1, 0);
    _toolLayout->setColumnStretch(2, 0);
  }
}

// Acts only when the width crosses kNarrowWidth. For example, 700 to 600 switches to narrow with
// margins of 16, 20, 16 and 16, while 600 to 580 changes nothing.
void RemoteShareView::resizeEvent(QResizeEvent* event) {
  Screen::resizeEvent(event);
  const bool narrow = width() < kNarrowWidth;
  if (narrow != _narrow) {
    _narrow = narrow;
    const int side = narrow ? 16 : 32;
    _layout->setContentsMargins(side, narrow ? 20 : 28, side, narrow ? 16 : 24);
    arrangeToolRow();
  }
}

void RemoteShareView::showState(const MainWindowState& state) {
  const RemoteBrowser& remote = state.remote();
  // Set only when it differs, so the cursor and the selection stay where the user left them.
  const QString address = remote.addressText();
  if (_address->text() != address) {
    _address->setText(address);
  }
  _list->setBaseAddress(MainWindowState::_cleanBaseUrl(address));

  // While loading, the button is disabled and the spinner takes the place of the folder icon.
  _explore->setEnabled(!remote.isLoading());
  _exploreIcon->setVisible(!remote.isLoading());
  _exploreSpinner->setVisible(remote.isLoading());

  // The text is set only when it differs. Visibility follows whether an error is present at all,
  // not what its text says.
  const QString error = remote.error().value_or(QString());
  if (_error->text() != error) {
    _error->setText(error);
  }
  _error->setVisible(remote.error().has_value());

  const bool hasEntries = !remote.entries().isEmpty();
  // The trail and its buttons show only once the state holds entries.
  _toolRow->setVisible(hasEntries);
  // _shownPath starts empty, and an empty optional differs from any QString, so the first call
  // builds the trail even for the root path "".
  if (_shownPath != remote.path()) {
    showBreadcrumbs(remote.path());
  }

  // A positive total means an upload is running. For example, 250 sent of 1000 gives a share of
  // 0.25, which shows 25 in the text and 250 on the bar. qBound clamps both if the sent count
  // passes the total.
  const bool uploading = remote.uploadTotal() > 0;
  if (uploading) {
    const double share = double(remote.uploadSent()) / double(remote.uploadTotal());
    const int percent = qBound(0, static_cast<int>(share * 100), 100);
    _progressText->setText(texts::kSending.arg(percent));
    _progressBar->setValue(qBound(0, static_cast<int>(share * 1000), 1000));
  }
  _progressRow->setVisible(uploading);

  // The listing must reach the model before the page is chosen, because the choice below reads the
  // model's row count for the new folder.
  showListing(listingOf(remote), remote.path());
  if (!hasEntries) {
    // No entries means nothing has been listed yet. Entries with zero rows means the current
    // folder is empty.
    _message->setText(remote.isLoading() ? kConnecting : kEnterAddress);
    _panelPages->setCurrentWidget(_message);
  } else if (_model->rowCount() == 0) {
    _message->setText(kEmptyFolder);
    _panelPages->setCurrentWidget(_message);
  } else {
    _panelPages->setCurrentWidget(_list);
  }
}

// When the client's listing is used, the local one is dropped. Otherwise the local one is rebuilt
// only when the entries differ, so repeated states with the same entries return the same pointer
// and showListing sees no new listing.
std::shared_ptr<const RemoteListing> RemoteShareView::listingOf(const RemoteBrowser& remote) {
  // The client's own listing when the state holds its entries (the same shared array, so the
  // comparison is immediate); else one made here once for those entries.
  std::shared_ptr<const RemoteListing> listing = remote.listing();
  if (listing && listing->entries() == remote.entries()) {
    _ownListing.reset();
    return listing;
  }
  if (!_ownListing || _ownListing->entries() != remote.entries()) {
    _ownListing = std::make_shared<const RemoteListing>(remote.entries());
  }
  return _ownListing;
}

void RemoteShareView::showListing(const std::shared_ptr<const RemoteListing>& listing,
                                  const QString& folder) {
  // Listings are compared by pointer, which is why listingOf hands back the same object for
  // unchanged entries.
  const bool newListing = listing != _model->listing();
  const bool newFolder = folder != _model->folder();
  if (!newListing && !newFolder) {
    return;
  }
  QScrollBar* scroll = _list->verticalScrollBar();
  // A new listing of the folder on screen keeps the row under the pointer (else the top row)
  // where it was, and the row with the keyboard.
  QString anchorPath;
  int anchorY = 0;
  const int scrolled = scroll->value();
  // Read by path before the model changes, since the old indexes stop being valid afterwards.
  const QString currentPath = _list->currentIndex().data(RemoteFolderModel::PathRole).toString();
  // An anchor is looked for only when the folder stays the same and the model already had a
  // listing to compare with.
  if (!newFolder && _model->listing()) {
    const QPoint pointer = _list->viewport()->mapFromGlobal(QCursor::pos());
    QModelIndex anchor;
    // The pointer counts only when it lies inside the viewport and the list is under the mouse.
    // Otherwise the row at (1, 1), the top visible one, is used.
    if (_list->viewport()->rect().contains(pointer) && _list->underMouse()) {
      anchor = _list->indexAt(pointer);
    }
    if (!anchor.isValid()) {
      anchor = _list->indexAt(QPoint(1, 1));
    }
    anchorPath = anchor.data(RemoteFolderModel::PathRole).toString();
    // The row's top within the viewport; this is negative when the row is partly scrolled off.
    anchorY = _list->visualRect(anchor).top();
  }
  if (newListing) {
    // Pending thumbnail work for the old listing is cancelled before the model takes the new one.
    _list->thumbnails()->cancelAll();
    _model->setListing(listing);
  }
  if (newFolder) {
    _model->setFolder(folder);
  }
  // Lays out the new rows now, so the scroll range fits them before the scroll value is set below.
  _list->doItemsLayout();
  if (newFolder) {
    // A new folder opens at its top, with no anchor or current row carried over.
    scroll->setValue(0);
    return;
  }
  // The keyboard row is restored by path; a path that has disappeared gives -1 and is skipped.
  const int current = _model->rowOfPath(currentPath);
  if (current >= 0) {
    _list->setCurrentIndex(_model->index(current));
  }
  const int anchorRow = anchorPath.isEmpty() ? -1 : _model->rowOfPath(anchorPath);
  // The formula takes every row as kRowHeight tall. An anchor at row 12 that was drawn at y = 8
  // gets the value 12 × kRowHeight − 8, which puts it back at y = 8. If the anchor has gone, the
  // old scroll value is kept.
  scroll->setValue(anchorRow >= 0 ? anchorRow * RemoteListView::kRowHeight - anchorY : scrolled);
}

// Rebuilds the trail from scratch. For path "a/b/c" it shows the root link, then "a" opening "a",
// then "b" opening "a/b", each after a chevron, and finally "c" as a bold label. The root is
// marked as current only when the path is empty.
void RemoteShareView::showBreadcrumbs(const QString& path) {
  _shownPath = path;
  // Empties the layout item by item. The trailing stretch has no widget, and deleting its null
  // widget pointer does nothing.
  while (QLayoutItem* item = _crumbLayout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto addChevron = [this] {
    auto* chevron =
        new IconView(icons::chevronRight(), QColor::fromRgba(colors::kGreyLight), 14, _crumbs);
    chevron->setObjectName(QStringLiteral("breadcrumbChevron"));
    _crumbLayout->addWidget(chevron);
    chevron->show();
  };
  QPushButton* root = crumbLink(texts::kRoot, path.isEmpty(), _crumbs);
  root->setObjectName(QStringLiteral("breadcrumbRoot"));
  connect(root, &QPushButton::clicked, this, [this] { _actions.openFolder(QString()); });
  _crumbLayout->addWidget(root);
  // Widgets added to a parent that is already shown stay hidden until shown, hence each show()
  // call.
  root->show();
  if (!path.isEmpty()) {
    const QStringList segments = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < segments.size(); ++i) {
      addChevron();
      if (i + 1 == segments.size()) {
        auto* current = makeText(segments[i], 13, QFont::Bold, kNearBlack, _crumbs);
        current->setObjectName(QStringLiteral("breadcrumbCurrent"));
        current->setContentsMargins(2, 4, 2, 4);
        _crumbLayout->addWidget(current);
        current->show();
      } else {
        const QString target = segments.mid(0, i + 1).join(QLatin1Char('/'));
        QPushButton* link = crumbLink(segments[i], false, _crumbs);
        connect(link, &QPushButton::clicked, this, [this, target] { _actions.openFolder(target); });
        _crumbLayout->addWidget(link);
        link->show();
      }
    }
  }
  // The trailing stretch keeps the segments packed to the left when the trail is shorter than the
  // row.
  _crumbLayout->addStretch(1);
  // The current folder in sight when the trail is longer than the row.
  QMetaObject::invokeMethod(
      _crumbScroll,
      [scroll = _crumbScroll] {
        // Queued so it runs after the layout has given the trail its new width, when maximum holds
        // the final range.
        scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
      },
      Qt::QueuedConnection);
}

// Folders open in place and pictures open a preview with their name and preview address; other
// kinds do nothing on click.
void RemoteShareView::rowClicked(const QModelIndex& index) {
  const int kind = index.data(RemoteFolderModel::KindRole).toInt();
  const QString path = index.data(RemoteFolderModel::PathRole).toString();
  if (kind == RemoteFolderModel::Folder) {
    _actions.openFolder(path);
  } else if (kind == RemoteFolderModel::Picture) {
    _actions.preview(index.data(RemoteFolderModel::NameRole).toString(),
                     RemoteShareClient::previewAddress(_list->baseAddress(), path));
  }
}

void RemoteShareView::openMenu(const QModelIndex& index, const QPoint& globalPosition) {
  // The menu keeps the entry itself: a listing that comes while it is open does not change
  // what it acts on.
  const QJsonObject entry = index.data(RemoteFolderModel::EntryRole).toJsonObject();
  // A new menu is made for each click; WA_DeleteOnClose frees it once it closes, and popup does
  // not block.
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("remoteRowMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menuEntry(menu, QStringLiteral("renameEntry"), texts::kRename, icons::pencil(), kNearBlack,
            [this, entry] { _actions.rename(entry); });
  menuEntry(menu, QStringLiteral("deleteEntry"), texts::kDelete, icons::bin(),
            QColor::fromRgba(colors::kRed), [this, entry] { _actions.remove(entry); });
  menu->popup(globalPosition);
}

}  // namespace pelmar
