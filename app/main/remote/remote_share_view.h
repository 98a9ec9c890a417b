#pragma once

#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "main/window/screen.h"

class QGridLayout;
class QModelIndex;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace pelmar {

class CircularProgress;
class IconView;
class RemoteFolderModel;
class RemoteListView;
class RemoteBrowser;
class RemoteListing;

// The browser of another machine's share: the address box and "Explorer", the error of the
// last listing, the trail of the current remote folder with the buttons to create a folder and
// upload files, and the folder's entries. It reads the remote fields of the state and changes
// nothing itself: every action goes through `Actions`.
class RemoteShareView : public Screen {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void(const QString&)> editAddress;  // the user typed in the address box
    std::function<void()> explore;
    std::function<void(const QString& path)> openFolder;
    std::function<void(const QString& name, const QString& previewAddress)> preview;
    std::function<void(const QString& downloadAddress)> download;
    std::function<void(const QJsonObject& entry)> rename;
    std::function<void(const QJsonObject& entry)> remove;
    std::function<void()> createFolder;
    std::function<void()> upload;
  };

  static const QString& kTitle;
  static const QString& kConnecting;
  static const QString& kEnterAddress;
  static const QString& kEmptyFolder;

  explicit RemoteShareView(Actions actions, QWidget* parent = nullptr);
  ~RemoteShareView() override;
  void showState(const MainWindowState& state) override;

  RemoteListView* list() const { return _list; }
  RemoteFolderModel* model() const { return _model; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildToolRow();
  void arrangeToolRow();
  void showBreadcrumbs(const QString& path);
  void showListing(const std::shared_ptr<const RemoteListing>& listing, const QString& folder);
  std::shared_ptr<const RemoteListing> listingOf(const RemoteBrowser& remote);
  void rowClicked(const QModelIndex& index);
  void openMenu(const QModelIndex& index, const QPoint& globalPosition);

  Actions _actions;
  QVBoxLayout* _layout;
  QLineEdit* _address;
  QPushButton* _explore;
  IconView* _exploreIcon;
  CircularProgress* _exploreSpinner;
  QLabel* _error;
  QWidget* _toolRow;
  QGridLayout* _toolLayout;
  QScrollArea* _crumbScroll;
  QWidget* _crumbs;
  QHBoxLayout* _crumbLayout;
  QPushButton* _newFolder;
  QPushButton* _upload;
  bool _narrow = false;
  QWidget* _progressRow;
  QLabel* _progressText;
  QProgressBar* _progressBar;
  QStackedLayout* _panelPages;
  QLabel* _message;
  RemoteListView* _list;
  RemoteFolderModel* _model;
  std::optional<QString> _shownPath;
  // A listing made here for entries that no client listing holds.
  std::shared_ptr<const RemoteListing> _ownListing;
};

}  // namespace pelmar
