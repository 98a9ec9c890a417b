#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <memory>

// The key pair made for the tests at build time (openssl genpkey), in PELMAR_TEST_PUBLISHER_DIR.
namespace test_publisher {

inline QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QByteArray publicKey() {
  return readFile(QStringLiteral(PELMAR_TEST_PUBLISHER_DIR "/public.pem"));
}

// The detached signature of `installer`, as the publisher makes it: Ed25519 over the SHA-512
// digest of the file. Empty when signing fails.
inline QByteArray sign(const QByteArray& installer) {
  const QByteArray pem = readFile(QStringLiteral(PELMAR_TEST_PUBLISHER_DIR "/private.pem"));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!key || !context) {
    return {};
  }
  const QByteArray digest = QCryptographicHash::hash(installer, QCryptographicHash::Sha512);
  QByteArray signature(64, '\0');
  size_t size = static_cast<size_t>(signature.size());
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(digest.constData()),
                     static_cast<size_t>(digest.size())) != 1) {
    return {};
  }
  signature.resize(static_cast<qsizetype>(size));
  return signature;
}

}  // namespace test_publisher
