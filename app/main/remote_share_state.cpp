// The window's state record forwards the remote share browser to its client.
#include "main/main_window_state.h"
#include "main/remote_share_client.h"

namespace pelmar {

// Builds the client on first use and keeps it in _remoteClient. The client gets pointers to five
// state fields and three callbacks: one reads the address box, one routes changes through
// setState, and one shows messages.
RemoteShareClient& MainWindowState::remoteClient() {
  if (!_remoteClient) {
    _remoteClient = std::make_unique<RemoteShareClient>(RemoteShareClient::Fields{
        &_remoteEntries, &_remotePath, &_remoteLoading, &_remoteError, &_remoteSocket,
        [this] { return _remoteAddressController->text(); },
        [this](const std::function<void()>& change) { setState(change); },
        [this](const QString& text) { showMessage(text); }});
  }
  return *_remoteClient;
}

// Calls the client's static _cleanBaseUrl directly, so it never builds the client.
QString MainWindowState::_cleanBaseUrl(const QString& text) {
  return RemoteShareClient::_cleanBaseUrl(text);
}

// Goes through remoteClient(), so the first fetch also builds the client.
void MainWindowState::_fetchRemoteShare(std::function<void()> done) {
  remoteClient()._fetchRemoteShare(std::move(done));
}

void MainWindowState::_connectRemoteWebSocket(const QString& baseAddress) {
  remoteClient()._connectRemoteWebSocket(baseAddress);
}

}  // namespace pelmar
