#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace pelmar {

// A downloaded installer that passed the signature check, and what keeps it as it was checked
// until it has been started.
struct CheckedInstaller {
  QString program;             // the file to start
  std::shared_ptr<void> hold;  // Windows: the open handle that refuses writers meanwhile
};

// Who signs our installers, from the build settings: off Windows the publisher's Ed25519
// public key (base64 of its SubjectPublicKeyInfo, as inside a PEM file; the PEM text itself is
// accepted too), on Windows the signer's name on the Authenticode certificate. Empty when the
// build has none: then nothing can be checked, and nothing is started.
QByteArray publisherKey();
QString publisherName();
// Tests give their own key or name; nothing puts the build's back.
void setPublisherKeyForTesting(std::optional<QByteArray> key);
void setPublisherNameForTesting(std::optional<QString> name);

// Off Windows the installer at address A is signed by the file A + ".sig": the 64-byte
// Ed25519 signature of the SHA-512 digest of the installer (so that checking it never needs
// the whole installer in memory). The publisher makes it with
//   openssl dgst -sha512 -binary setup.exe > digest
//   openssl pkeyutl -sign -rawin -inkey publisher.pem -in digest -out setup.exe.sig
constexpr int kSignatureSize = 64;

// Checks the closed file at `path`. Off Windows it is copied, while its digest is taken, into
// a new folder of `privateBase` that only this user can reach, and the copy is what gets
// checked and started: a change made to `path` afterwards cannot reach it. On Windows the file
// is opened once, denying writers, and checked through that handle, which stays open in
// `hold`. `signature` is the detached signature (unused on Windows). Blocks while it reads the
// file (and, on Windows, while revocation is looked up): call it off the UI thread.
std::optional<CheckedInstaller> checkInstaller(const QString& path, const QByteArray& signature,
                                               const QString& privateBase);

}  // namespace pelmar
