// Owners for what COM hands out: an interface pointer released at the end of its scope, and a BSTR made
// from a UTF-8 text and freed the same way.
#pragma once

#include <oleauto.h>
#include <windows.h>

#include <string>

#include "platform/win/WinText.h"

namespace vorn {

template <typename T>
class TComRef {
 public:
  TComRef() = default;
  TComRef(const TComRef&) = delete;
  TComRef& operator=(const TComRef&) = delete;
  ~TComRef() {
    if (pointer_) pointer_->Release();
  }
  T** Out() { return &pointer_; }
  void** OutVoid() { return reinterpret_cast<void**>(&pointer_); }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_ = nullptr;
};

class TBstr {
 public:
  explicit TBstr(const std::string& text) : value_(SysAllocString(Utf8ToWide(text).c_str())) {}
  ~TBstr() { SysFreeString(value_); }
  TBstr(const TBstr&) = delete;
  TBstr& operator=(const TBstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

}  // namespace vorn
