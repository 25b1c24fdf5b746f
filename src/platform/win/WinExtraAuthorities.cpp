/*
 * Loads extra root certificates from a PEM file into an in-memory store and judges a server's TLS
 * chain against them. The constructor does all the loading: it takes the file name from the
 * environment, reads the file and adds each certificate block to the store. Verify works on that
 * store alone: it builds a new chain from the server's leaf, lets the Windows SSL policy judge all
 * but the unknown root, and then requires that root to be in the store. A file that cannot be read
 * or holds no certificate leaves a text that Verify hands out as its reason.
 */
#include "platform/win/WinExtraAuthorities.h"

#include <wininet.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/win/WinText.h"

namespace vorn {
namespace {

constexpr wchar_t kCaFileVariable[] = L"VORN_CA_FILE";
constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The first call returns the size with the terminator, the second the length without it, so a
// value of 10 characters gives 11 and then 10. A variable set to nothing gives 1 and then 0, and
// so counts as not set.
std::wstring CaFileName() {
  DWORD length = GetEnvironmentVariableW(kCaFileVariable, nullptr, 0);
  if (length == 0) return {};
  std::wstring name(length, L'\0');
  name.resize(GetEnvironmentVariableW(kCaFileVariable, name.data(), length));
  return name;
}

bool ReadWholeFile(const std::wstring& name, std::string& contents) {
  FILE* file = _wfopen(name.c_str(), L"rb");
  if (file == nullptr) return false;
  char buffer[16384];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, got);
  // fread returns 0 at the end and on an error alike; only ferror tells them apart, and it must be
  // asked before the file is closed.
  bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// Adds every PEM certificate of `pem` to `store`; the number added.
int AddPemCertificates(std::string_view pem, HCERTSTORE store) {
  int added = 0;
  for (size_t begin = pem.find(kPemBegin); begin != std::string_view::npos;
       begin = pem.find(kPemBegin, begin)) {
    size_t end = pem.find(kPemEnd, begin);
    if (end == std::string_view::npos) break;
    end += kPemEnd.size();
    std::string_view block = pem.substr(begin, end - begin);
    // Moved past this block before anything can fail, so that `continue` goes on with the next
    // block instead of finding the same one again.
    begin = end;
    DWORD size = 0;
    // Without a buffer this call only reports the decoded size; the second call fills `der`.
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    // A certificate the store already holds counts as added too, so a file that repeats one is
    // still not taken for an empty one.
    if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                             der.data(), &size, nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store, kEncoding, der.data(), size, CERT_STORE_ADD_USE_EXISTING,
                                         nullptr)) {
      ++added;
    }
  }
  return added;
}

}  // namespace

ExtraAuthorities::ExtraAuthorities() {
  std::wstring name = CaFileName();
  if (name.empty()) return;
  // Set before the file is read: a broken file then makes Verify refuse with a reason instead of
  // looking like a variable that is not set.
  configured_ = true;
  std::string pem;
  if (!ReadWholeFile(name, pem)) {
    load_error_ = "the certificate authority file " + WideToUtf8(name) + " could not be read";
    return;
  }
  store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  // A store without certificates is closed and dropped, so that a null store_ is the one sign of a
  // failed load that Verify has to test.
  if (store_ != nullptr && AddPemCertificates(pem, store_) == 0) {
    CertCloseStore(store_, 0);
    store_ = nullptr;
    load_error_ = "the certificate authority file " + WideToUtf8(name) + " holds no certificate";
  }
}

ExtraAuthorities::~ExtraAuthorities() {
  if (store_ != nullptr) CertCloseStore(store_, 0);
}

bool ExtraAuthorities::Verify(PCCERT_CHAIN_CONTEXT server_chain, const std::wstring& host,
                              std::string& error) const {
  if (store_ == nullptr) {
    error = load_error_;
    return false;
  }
  if (server_chain == nullptr || server_chain->cChain == 0 || server_chain->rgpChain[0]->cElement == 0) {
    error = "the server sent no certificate";
    return false;
  }
  // Build the chain anew with these authorities at hand; the server's intermediates come with its
  // certificate's own store.
  PCCERT_CONTEXT leaf = server_chain->rgpChain[0]->rgpElement[0]->pCertContext;
  CERT_CHAIN_PARA chain_para = {};
  chain_para.cbSize = sizeof chain_para;
  LPSTR server_auth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_auth;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // Wine's chain engine now and then finds a good signature invalid (one check in a dozen processes, the
  // first of the process); a signature that is really invalid stays so when the chain is built again.
  for (int build = 0; build < 2; ++build) {
    // Only the last chain built is kept. If its signature is still invalid after the second build,
    // the error bit stays set and fails the check of TrustStatus below.
    if (chain != nullptr) CertFreeCertificateChain(chain);
    chain = nullptr;
    // The additional store only helps to find certificates and does not make them trusted, so a
    // chain ending in one of them is still reported with an untrusted root.
    if (!CertGetCertificateChain(nullptr, leaf, nullptr, store_, &chain_para, 0, nullptr, &chain)) {
      error = "the server's certificate chain could not be built";
      return false;
    }
    if ((chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_SIGNATURE_VALID) == 0) break;
  }

  // Everything but the unknown root is checked by the SSL policy; the root must then be one of ours.
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para = {};
  ssl_para.cbSize = sizeof ssl_para;
  ssl_para.dwAuthType = AUTHTYPE_SERVER;
  ssl_para.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  ssl_para.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy_para = {};
  policy_para.cbSize = sizeof policy_para;
  policy_para.pvExtraPolicyPara = &ssl_para;
  CERT_CHAIN_POLICY_STATUS status = {};
  status.cbSize = sizeof status;
  // The call's own result only says that the check could be made; the verdict is in dwError. Of
  // the chain's error bits just the untrusted root (0x20) is forgiven: 0x20 passes, while 0x21,
  // which adds an expired date, leaves 0x1 and fails.
  bool valid = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy_para, &status) &&
               status.dwError == 0 &&
               (chain->TrustStatus.dwErrorStatus & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT)) == 0;
  DWORD chain_error = chain->TrustStatus.dwErrorStatus;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  // The chain runs from the leaf to the root, so with three elements the root is at index 2.
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  PCCERT_CONTEXT known = CertFindCertificateInStore(store_, kEncoding, 0, CERT_FIND_EXISTING, root, nullptr);
  bool trusted = known != nullptr;
  if (known != nullptr) CertFreeCertificateContext(known);
  CertFreeCertificateChain(chain);

  if (!valid) {
    char codes[64];
    std::snprintf(codes, sizeof codes, " (policy 0x%lx, chain 0x%lx)",
                  static_cast<unsigned long>(status.dwError), static_cast<unsigned long>(chain_error));
    error = "the server's certificate is not valid for " + WideToUtf8(host) + codes;
  } else if (!trusted) {
    error = "the server's certificate is signed by an unknown authority";
  }
  return valid && trusted;
}

}  // namespace vorn
