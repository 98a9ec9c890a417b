#pragma once

#include <QJsonArray>
#include <QString>
#include <memory>
#include <optional>

#include "main/remote/live_channel.h"
#include "main/remote/remote_browser.h"
#include "main/remote/remote_listing.h"
#include "main/remote/remote_share_client.h"
#include "main/share/share_controller.h"
#include "main/window/main_window_state.h"

// States that the screens' tests draw but that only a peer on the network, or a server on a
// port given in advance, would bring about: a share running on port 8080 with no server behind
// it, a remote listing, an upload half-way. The screens read them as they read the real ones;
// everything the user does still goes through the features' actions.
namespace pelmar {

struct MainWindowStateProbe {
  static void setOpenedBefore(MainWindowState& state, bool opened) {
    state._hasOpenedBefore = opened;
    state.setState();
  }
};

struct ShareControllerProbe {
  static void show(ShareController& share, bool running, int port) {
    share._isServerRunning = running;
    share._serverPort = port;
    emit share.changed();
  }
  static void setFolder(ShareController& share, std::optional<QString> folder) {
    share._sharedPath = std::move(folder);
    emit share.changed();
  }
};

struct RemoteBrowserProbe {
  static void show(RemoteBrowser& remote, const QJsonArray& entries, QString path = {},
                   bool loading = false) {
    RemoteShareClient& client = remote.client();
    client._listing = RemoteListing::fromEntries(entries);
    client._path = std::move(path);
    client._loading = loading;
    emit remote.changed();
  }
  static void setUpload(RemoteBrowser& remote, qint64 sent, qint64 total) {
    remote._uploadSent = sent;
    remote._uploadTotal = total;
    emit remote.changed();
  }
  // What an earlier listing left, for a client of its own.
  static void setEntries(RemoteShareClient& client, const QJsonArray& entries) {
    client._listing = RemoteListing::fromEntries(entries);
  }
  static void setError(RemoteShareClient& client, QString error) {
    client._error = std::move(error);
  }
  // The live-update channel, as if a listing had opened it.
  static LiveChannel& setChannel(RemoteBrowser& remote, std::unique_ptr<LiveChannel> socket) {
    remote.client()._socket = std::move(socket);
    return *remote.client()._socket;
  }
};

}  // namespace pelmar
