#pragma once
// Game controllers (SDL's game-controller interface) as keys of the DirectInput keyboard
// stand-in: while an object of this class lives, every keyboard read adds the keys that the
// attached controllers hold, so the game, its input word and its replays see keys only.
//
// d-pad and left stick: the arrow keys; A: Space; X: 1; Y: 2; a shoulder button: Left Shift;
// Back: Esc; Start: the key the owner's hook chooses for the moment it goes down (the game
// window: P while a level runs, Enter in the name entry, Space on the other screens). A button
// keeps the key it pressed until it is released. Several controllers act together: a key is
// down while any of them holds it. A removed controller releases its keys; when the last one
// goes, the next read presses the key of the owner's pause hook (the game window: P while a
// level runs unpaused), so the game pauses as for the keyboard's P and its input word, and so
// its replay, stays as it was. That read may come after the focus is back: the departure
// outlives ForgetPresses.
//
// Events: the owner passes every SDL event it takes from the queue to HandleEvent (controllers
// arriving and leaving, button presses too short to be seen by a read). GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/DInput.h"

union SDL_Event;
struct _SDL_GameController;

// The stick leaves its dead zone past a third of its range.
constexpr int kStickDeadZone = 32767 / 3;

class TGameControllers : public IKeyFeed {
public:
  TGameControllers();  // opens the controllers already attached
  ~TGameControllers() override;
  TGameControllers(const TGameControllers&) = delete;
  TGameControllers& operator=(const TGameControllers&) = delete;

  // The key for Start, asked when Start goes down; unset: P.
  std::function<uint8_t()> StartKey;
  // The key that pauses the game now, 0 for none; asked by the first read after the last
  // controller went. Unset: none.
  std::function<uint8_t()> PauseKey;

  // True when the event was a controller's.
  bool HandleEvent(const SDL_Event& event);
  void AddKeys(uint8_t keys[256]) override;
  void ForgetPresses() override;
  int Count() const { return int(Pads.size()); }
  bool Ok() const { return Initialised; }

private:
  struct TPad;
  uint8_t KeyOf(int button);
  void Open(int deviceIndex);
  void Close(int32_t instanceId);
  TPad* Find(int32_t instanceId);
  bool Initialised = false;
  std::vector<std::unique_ptr<TPad>> Pads;
  uint8_t Taps[256] = {};  // pressed since the last read
  bool LastGone = false;   // the last controller went since the last read
  uint8_t Fed[256] = {};   // the keys of the last read
};
