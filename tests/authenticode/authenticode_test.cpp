#include "main/update/authenticode.h"

#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kPublisher[] = L"PelmarTransfert Test Publisher";

// The signed sample programs, made by the build beside this test.
std::wstring fixture(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, size);
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"authenticode\\" + name;
}

// The test publisher's certificate signs itself: it is made a trusted root of this user, so that
// Windows accepts the chain as it would a real publisher's. Wine does not look at the chain at
// all: there, an untrusted root passes too, which these tests cannot show.
class Authenticode : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::ifstream in(std::filesystem::path(fixture(L"publisher.cer")), std::ios::binary);
    const std::vector<char> der((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(der.empty());
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(store, 0);
  }
};

struct Case {
  const char* what;
  const wchar_t* file;
  const wchar_t* publisher;
  bool accepted;
};

const Case kCases[] = {
    {"signed by the publisher", L"signed.exe", kPublisher, true},
    {"signed by someone else", L"other_signer.exe", kPublisher, false},
    {"not signed", L"unsigned.exe", kPublisher, false},
    {"changed after signing", L"tampered.exe", kPublisher, false},
    {"no publisher named by the build", L"signed.exe", L"", false},
    {"a name that only begins as the signer's", L"signed.exe", L"PelmarTransfert", false},
    {"a name the signer's begins with", L"signed.exe", L"PelmarTransfert Test Publisher 2", false},
    {"a missing file", L"missing.exe", kPublisher, false},
};

TEST_F(Authenticode, AcceptsOnlyAnIntactFileSignedByThePublisher) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    void* handle = pelmar::openSignedExecutable(fixture(c.file), c.publisher);
    EXPECT_EQ(handle != nullptr, c.accepted);
    if (handle) CloseHandle(static_cast<HANDLE>(handle));
  }
}

// Between the check and the start, nobody may change the installer.
TEST_F(Authenticode, TheCheckedFileCannotBeWrittenWhileItsHandleIsOpen) {
  const std::wstring path = fixture(L"signed.exe");
  void* handle = pelmar::openSignedExecutable(path, kPublisher);
  ASSERT_NE(handle, nullptr);
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  CloseHandle(static_cast<HANDLE>(handle));

  // Once it is closed, the file is the user's again.
  writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

}  // namespace
