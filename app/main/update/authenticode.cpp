/*
 * Opens an executable so that other handles may only read it, has WinVerifyTrust check its
 * Authenticode signature through that same handle, and compares the first signer's simple display
 * name with the expected publisher. The verify call leaves state data that signerName reads. A
 * second call with the close action then releases that state. After that, the handle is either
 * returned to the caller or closed. While the caller holds the handle, nobody can open the file
 * for writing.
 */
#include "main/update/authenticode.h"

// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

namespace pelmar {

namespace {

// The simple name on the certificate of the file's first signer.
std::wstring signerName(HANDLE stateData) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
  if (!provider) return {};
  // Signer 0 of the primary signature; the first element of its chain is the signer's own
  // certificate.
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (!signer || signer->csCertChain == 0 || !signer->pasCertChain) return {};
  PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
  if (!certificate) return {};
  // Called without a buffer, this gives the length in characters including the terminating null,
  // so 1 means the certificate has no such name.
  const DWORD size =
      CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (size <= 1) return {};
  std::wstring name(size, L'\0');
  CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
  name.resize(size - 1);  // the terminating null
  return name;
}

}  // namespace

void* openSignedExecutable(const std::wstring& path, const std::wstring& publisher) {
  // Without this, an empty publisher would equal the empty name that signerName returns on every
  // failure.
  if (publisher.empty()) return nullptr;
  // Readers only beside us: the file cannot change between the check and the start.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;

  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = path.c_str();
  fileInfo.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);

  const LONG status = WinVerifyTrust(noWindow, &action, &data);
  const bool trusted = status == ERROR_SUCCESS && signerName(data.hWVTStateData) == publisher;
  // The close action must follow every verify call, whether it succeeded or not, or the provider
  // state stays allocated.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(noWindow, &action, &data);
  if (!trusted) {
    CloseHandle(file);
    return nullptr;
  }
  return file;
}

}  // namespace pelmar
