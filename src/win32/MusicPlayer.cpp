/*
 * Runs a Windows Media Player control through COM and passes its play-state changes to one
 * handler. Create connects the events before it hands the object out, so playback begun by Start
 * is already observed. The object holds one reference to the player, which its destructor gives
 * back after stopping and closing.
 */
#include "win32/MusicPlayer.h"

#include <ocidl.h>
#include <oleauto.h>
#include <windows.h>
// The player's identifiers are not in the system's uuid library: this file defines them.
#include <initguid.h>
#include <wmp.h>
#include <wmpids.h>

#include "win32/ComHandles.h"

namespace vorn {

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
    // The new state is the event's argument; a value that does not convert to a 32-bit integer is
    // dropped.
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
  TComRef<IWMPSettings> settings;
  if (SUCCEEDED(player_->get_settings(settings.Out())) && settings) {
    settings->put_volume(volume);
    settings->put_autoStart(VARIANT_TRUE);
  }
  Play(address);
}

void TMusicPlayer::Play(const std::string& address) {
  TBstr url(address);
  player_->put_URL(url.get());
}

void TMusicPlayer::Stop() {
  // Disconnected first, because stopping the player raises a play-state change of its own.
  events_.Disconnect();
  TComRef<IWMPControls> controls;
  if (SUCCEEDED(player_->get_controls(controls.Out())) && controls) controls->stop();
}

}  // namespace vorn
