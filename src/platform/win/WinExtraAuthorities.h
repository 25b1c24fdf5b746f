// Certificate authorities trusted besides the Windows store, read from the PEM file that VORN_CA_FILE
// names: for private authorities and for tests against a server with its own authority.
#pragma once

#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <string>

namespace vorn {

class ExtraAuthorities {
 public:
  // Reads the file VORN_CA_FILE names; Configured() is false when the variable is not set.
  ExtraAuthorities();
  ~ExtraAuthorities();
  ExtraAuthorities(const ExtraAuthorities&) = delete;
  ExtraAuthorities& operator=(const ExtraAuthorities&) = delete;

  bool Configured() const { return configured_; }
  // Whether `server_chain` (as the connection received it) leads to one of these authorities and is
  // otherwise valid for `host`: names, dates, signatures and usage. `error` says why not.
  bool Verify(PCCERT_CHAIN_CONTEXT server_chain, const std::wstring& host, std::string& error) const;

 private:
  bool configured_ = false;
  HCERTSTORE store_ = nullptr;  // the authorities; null when the file could not be read
  std::string load_error_;
};

}  // namespace vorn
