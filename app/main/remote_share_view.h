#pragma once

#include <functional>

#include "main/screen.h"

class QLabel;
class QLineEdit;

namespace pelmar {

// The remote share view. For now a stand-in: the address box and the names of the last remote
// listing. Reads `_remoteAddressController` and `_remoteEntries`.
class RemoteShareView : public Screen {
 public:
  struct Actions {
    std::function<void(const QString&)> editAddress;  // the user typed in the address box
  };

  explicit RemoteShareView(Actions actions, QWidget* parent = nullptr);
  void showState(const MainWindowState& state) override;

 private:
  Actions _actions;
  QLineEdit* _address;
  QLabel* _listing;
};

}  // namespace pelmar
