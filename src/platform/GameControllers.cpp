#include "platform/GameControllers.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

struct TGameControllers::TPad {
  SDL_GameController* Controller = nullptr;
  SDL_JoystickID Id = -1;
  uint8_t Held[SDL_CONTROLLER_BUTTON_MAX] = {};  // the key each button pressed, 0 while up
};

TGameControllers::TGameControllers() {
  // Whether input counts is the game's call: its keyboard device follows the window's focus
  // and a level pauses while the game is inactive. SDL's own filter (input only while one of
  // its windows has the focus) would leave a button pressed in the meantime unseen until it is
  // pressed again. A user's own setting in the environment still wins.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  Initialised = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  if (!Initialised) return;
  // Buttons are read on demand; the events tell of arrivals, departures and short presses.
  SDL_GameControllerEventState(SDL_ENABLE);
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i) Open(i);
  AddKeyFeed(this);
}

TGameControllers::~TGameControllers() {
  if (!Initialised) return;
  RemoveKeyFeed(this);
  for (auto& p : Pads) SDL_GameControllerClose(p->Controller);
  Pads.clear();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

TGameControllers::TPad* TGameControllers::Find(int32_t id) {
  for (auto& p : Pads)
    if (p->Id == id) return p.get();
  return nullptr;
}

void TGameControllers::Open(int deviceIndex) {
  if (!SDL_IsGameController(deviceIndex)) return;
  if (Find(SDL_JoystickGetDeviceInstanceID(deviceIndex))) return;  // the added event of one opened at start
  SDL_GameController* c = SDL_GameControllerOpen(deviceIndex);
  if (!c) return;
  auto p = std::make_unique<TPad>();
  p->Controller = c;
  p->Id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
  Pads.push_back(std::move(p));
}

void TGameControllers::Close(int32_t id) {
  auto it = std::find_if(Pads.begin(), Pads.end(), [id](const auto& p) { return p->Id == id; });
  if (it == Pads.end()) return;
  SDL_GameControllerClose((*it)->Controller);
  Pads.erase(it);  // its keys go with it
  if (Pads.empty()) LastGone = true;
}

uint8_t TGameControllers::KeyOf(int button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return DIK_SPACE;
    case SDL_CONTROLLER_BUTTON_X: return DIK_1;
    case SDL_CONTROLLER_BUTTON_Y: return DIK_2;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return DIK_LSHIFT;
    case SDL_CONTROLLER_BUTTON_BACK: return DIK_ESCAPE;
    case SDL_CONTROLLER_BUTTON_START: return StartKey ? StartKey() : uint8_t(DIK_P);
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return DIK_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return DIK_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return DIK_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return DIK_RIGHT;
    default: return 0;
  }
}

bool TGameControllers::HandleEvent(const SDL_Event& e) {
  if (!Initialised) return false;
  switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED: Open(e.cdevice.which); return true;
    case SDL_CONTROLLERDEVICEREMOVED: Close(e.cdevice.which); return true;
    case SDL_CONTROLLERBUTTONDOWN: {
      TPad* p = Find(e.cbutton.which);
      if (!p || e.cbutton.button >= SDL_CONTROLLER_BUTTON_MAX) return true;
      if (!p->Held[e.cbutton.button]) p->Held[e.cbutton.button] = KeyOf(e.cbutton.button);
      if (p->Held[e.cbutton.button]) Taps[p->Held[e.cbutton.button]] = 0x80;
      return true;
    }
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION: return true;
    default: return false;
  }
}

void TGameControllers::AddKeys(uint8_t keys[256]) {
  uint8_t own[256] = {};
  for (auto& p : Pads) {
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
      if (!SDL_GameControllerGetButton(p->Controller, SDL_GameControllerButton(b))) {
        p->Held[b] = 0;
        continue;
      }
      if (!p->Held[b]) p->Held[b] = KeyOf(b);
      if (p->Held[b]) own[p->Held[b]] = 0x80;
    }
    const int x = SDL_GameControllerGetAxis(p->Controller, SDL_CONTROLLER_AXIS_LEFTX);
    const int y = SDL_GameControllerGetAxis(p->Controller, SDL_CONTROLLER_AXIS_LEFTY);
    if (x < -kStickDeadZone) own[DIK_LEFT] = 0x80;
    if (x > kStickDeadZone) own[DIK_RIGHT] = 0x80;
    if (y < -kStickDeadZone) own[DIK_UP] = 0x80;
    if (y > kStickDeadZone) own[DIK_DOWN] = 0x80;
  }
  for (int k = 0; k < 256; ++k) own[k] |= Taps[k];
  std::memset(Taps, 0, sizeof Taps);
  if (LastGone) {
    // A key this feed held at the last read would read as still held, not pressed (Start
    // held as the cable went): it waits a read.
    const uint8_t k = PauseKey ? PauseKey() : 0;
    LastGone = k && Fed[k];
    if (k && !LastGone) own[k] = 0x80;
  }
  for (int k = 0; k < 256; ++k) keys[k] |= own[k];
  std::memcpy(Fed, own, sizeof Fed);
}

void TGameControllers::ForgetPresses() {
  std::memset(Taps, 0, sizeof Taps);
}
