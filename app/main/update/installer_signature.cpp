/*
 * Checks a downloaded installer before it is started, by a different route on each platform. On
 * Windows, checkInstaller passes the path to openSignedExecutable and wraps the returned handle in
 * a shared_ptr that closes it, so writers stay locked out while the CheckedInstaller lives.
 * Elsewhere, it reads an Ed25519 key, copies the installer into a new private temporary folder
 * while hashing it with SHA-512, and verifies the detached signature over that digest. The key and
 * the publisher name come from build macros unless tests set overrides, which a mutex guards
 * because the check runs on another thread.
 */
#include "main/update/installer_signature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>

#ifdef Q_OS_WIN
#include <windows.h>

#include "main/update/authenticode.h"
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#endif

#ifndef PELMAR_UPDATE_PUBLISHER_KEY
#error "PELMAR_UPDATE_PUBLISHER_KEY must be set by the build (it may be empty)"
#endif
#ifndef PELMAR_UPDATE_PUBLISHER_NAME
#error "PELMAR_UPDATE_PUBLISHER_NAME must be set by the build (it may be empty)"
#endif

namespace pelmar {

namespace {

// Read by the checking thread, set by tests before any check.
QMutex& overridesLock() {
  // Function-local statics are built on first use, so the lock and the overrides exist whatever
  // order static initialisation takes.
  static QMutex lock;
  return lock;
}
std::optional<QByteArray>& keyOverride() {
  static std::optional<QByteArray> key;
  return key;
}
std::optional<QString>& nameOverride() {
  static std::optional<QString> name;
  return name;
}

#ifndef Q_OS_WIN

// One buffer of 1,048,576 bytes: a 3 MiB installer takes three full reads and a final read of
// zero.
constexpr qint64 kReadBlock = 1 << 20;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;
using DigestPointer = std::unique_ptr<EVP_MD_CTX, DigestFree>;

// The publisher's Ed25519 key from its base64 SubjectPublicKeyInfo, PEM armour allowed.
KeyPointer readPublisherKey(const QByteArray& text) {
  QByteArray base64;
  // Lines starting with dashes (the PEM BEGIN and END lines) are dropped and the rest joined, so
  // bare base64 and armoured text give the same DER bytes; any bad character aborts the decoding.
  for (const QByteArray& line : text.split('\n')) {
    if (!line.trimmed().startsWith("-----")) {
      base64 += line.trimmed();
    }
  }
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) {
    return nullptr;
  }
  const auto* der = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
  // d2i_PUBKEY parses any key type, so the base-id test is what rejects an RSA or EC key that
  // parsed fine.
  KeyPointer key(d2i_PUBKEY(nullptr, &der, static_cast<long>(decoded.decoded.size())));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    return nullptr;
  }
  return key;
}

// Copies `from` into `to` and gives the SHA-512 digest of the bytes copied.
std::optional<QByteArray> copyWithDigest(QFile& from, QFile& to) {
  DigestPointer digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha512(), nullptr) != 1) {
    return std::nullopt;
  }
  QByteArray block(kReadBlock, Qt::Uninitialized);
  while (true) {
    const qint64 count = from.read(block.data(), kReadBlock);
    if (count < 0) {
      return std::nullopt;
    }
    // Each block is both hashed and written, so the digest covers exactly the bytes of the copy,
    // and the copy is what runs.
    if (count == 0) {
      break;
    }
    if (EVP_DigestUpdate(digest.get(), block.constData(), static_cast<size_t>(count)) != 1 ||
        to.write(block.constData(), count) != count) {
      return std::nullopt;
    }
  }
  // A write error that only surfaces at flush still fails the copy before any digest is produced.
  if (!to.flush()) {
    return std::nullopt;
  }
  QByteArray result(EVP_MAX_MD_SIZE, Qt::Uninitialized);
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(digest.get(), reinterpret_cast<unsigned char*>(result.data()), &size) !=
      1) {
    return std::nullopt;
  }
  result.resize(static_cast<qsizetype>(size));
  return result;
}

bool signatureMatches(EVP_PKEY* key, const QByteArray& signature, const QByteArray& digest) {
  DigestPointer verify(EVP_MD_CTX_new());
  // Ed25519 takes no separate hash here, so the 64-byte SHA-512 digest is the message being
  // verified: the signature must have been made over that digest, not over the file itself.
  return verify && EVP_DigestVerifyInit(verify.get(), nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestVerify(verify.get(),
                          reinterpret_cast<const unsigned char*>(signature.constData()),
                          static_cast<size_t>(signature.size()),
                          reinterpret_cast<const unsigned char*>(digest.constData()),
                          static_cast<size_t>(digest.size())) == 1;
}

#endif

}  // namespace

QByteArray publisherKey() {
  QMutexLocker locker(&overridesLock());
  // An override, even an empty one, wins over the build's value; setting nullopt brings the build
  // value back.
  return keyOverride().value_or(QByteArrayLiteral(PELMAR_UPDATE_PUBLISHER_KEY));
}

QString publisherName() {
  QMutexLocker locker(&overridesLock());
  return nameOverride().value_or(QStringLiteral(PELMAR_UPDATE_PUBLISHER_NAME));
}

void setPublisherKeyForTesting(std::optional<QByteArray> key) {
  QMutexLocker locker(&overridesLock());
  keyOverride() = std::move(key);
}

void setPublisherNameForTesting(std::optional<QString> name) {
  QMutexLocker locker(&overridesLock());
  nameOverride() = std::move(name);
}

#ifdef Q_OS_WIN

std::optional<CheckedInstaller> checkInstaller(const QString& path, const QByteArray&,
                                               const QString&) {
  // The key and signature arguments are unused here; the check rests on the signature embedded in
  // the executable.
  void* handle = openSignedExecutable(QDir::toNativeSeparators(path).toStdWString(),
                                      publisherName().toStdWString());
  if (!handle) return std::nullopt;
  // The handle closes when the last copy of this pointer goes, and until then the checked file
  // cannot be opened for writing.
  return CheckedInstaller{path, std::shared_ptr<void>(handle, [](void* open) {
                            CloseHandle(static_cast<HANDLE>(open));
                          })};
}

#else

std::optional<CheckedInstaller> checkInstaller(const QString& path, const QByteArray& signature,
                                               const QString& privateBase) {
  // The check runs on a pooled thread, which may still be alive when OpenSSL cleans up at the
  // end of the process: its per-thread state (the error queue) would then be lost. Release it
  // now; OpenSSL makes it again on the next use.
  struct ReleaseThreadState {
    ReleaseThreadState() = default;
    ReleaseThreadState(const ReleaseThreadState&) = delete;
    ReleaseThreadState& operator=(const ReleaseThreadState&) = delete;
    ~ReleaseThreadState() { OPENSSL_thread_stop(); }
  } release;
  // A missing or wrong-type key, or a signature of the wrong length, fails before any file is
  // opened or copied.
  const KeyPointer key = readPublisherKey(publisherKey());
  if (!key || signature.size() != kSignatureSize) {
    return std::nullopt;
  }

  QFile from(path);
  if (!from.open(QIODevice::ReadOnly)) {
    return std::nullopt;
  }
  // A new folder, readable by this user only, that outlives the application: the installer
  // runs from it after we have ended.
  QTemporaryDir folder(QDir(privateBase).filePath(QStringLiteral("pelmar-installer-XXXXXX")));
  if (!folder.isValid()) {
    return std::nullopt;
  }
  QFile to(folder.filePath(QFileInfo(path).fileName()));
  // NewOnly refuses an existing file, so the copy is always freshly created inside the fresh
  // folder.
  if (!to.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    return std::nullopt;
  }

  const std::optional<QByteArray> digest = copyWithDigest(from, to);
  to.close();
  // Only when the signature matches is the copy given owner-only read, write and execute
  // permissions, with no access for other users.
  if (!digest || !signatureMatches(key.get(), signature, *digest) ||
      !to.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                         QFileDevice::ExeOwner)) {
    return std::nullopt;  // the folder and the copy go with `folder`
  }
  // The folder is kept only after every check has passed; the handle is null because the private
  // copy, not the downloaded file, is what gets started.
  folder.setAutoRemove(false);
  return CheckedInstaller{to.fileName(), nullptr};
}

#endif

}  // namespace pelmar
