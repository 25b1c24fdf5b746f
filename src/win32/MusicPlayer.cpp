#include "win32/MusicPlayer.h"

#include <ocidl.h>
#include <oleauto.h>
#include <windows.h>
// The player's identifiers are not in the system's uuid library: this file defines them.
#include <initguid.h>
#include <wmp.h>
#include <wmpids.h>

#include "platform/win/WinText.h"

namespace vorn {
namespace {

// The player takes addresses as BSTR.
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

}  // namespace

std::unique_ptr<TMusicPlayer> TMusicPlayer::Create(StateHandler state_changed) {
  IWMPPlayer* player = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WindowsMediaPlayer, nullptr, CLSCTX_INPROC_SERVER, IID_IWMPPlayer,
                              reinterpret_cast<void**>(&player))))
    return nullptr;
  std::unique_ptr<TMusicPlayer> music(new TMusicPlayer(player));
  music->events_.Connect(player, IID__WMPOCXEvents, [state_changed](DISPID event, DISPPARAMS& params) {
    if (event != DISPID_WMPCOREEVENT_PLAYSTATECHANGE || params.cArgs < 1) return;
    VARIANT state;
    VariantInit(&state);
    if (SUCCEEDED(VariantChangeType(&state, &params.rgvarg[0], 0, VT_I4))) state_changed(V_I4(&state));
  });
  return music;
}

TMusicPlayer::~TMusicPlayer() {
  Stop();
  player_->close();
  player_->Release();
}

void TMusicPlayer::Start(const std::string& address, int32_t volume) {
  IWMPSettings* settings = nullptr;
  if (SUCCEEDED(player_->get_settings(&settings)) && settings) {
    settings->put_volume(volume);
    settings->put_autoStart(VARIANT_TRUE);
    settings->Release();
  }
  Play(address);
}

void TMusicPlayer::Play(const std::string& address) {
  TBstr url(address);
  player_->put_URL(url.get());
}

void TMusicPlayer::Stop() {
  events_.Disconnect();
  IWMPControls* controls = nullptr;
  if (SUCCEEDED(player_->get_controls(&controls)) && controls) {
    controls->stop();
    controls->Release();
  }
}

}  // namespace vorn
