#include "game/GameWindow.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/Exceptions.h"
#include "base/Streams.h"
#include "base/SysUtils.h"
#include "base/Threads.h"
#include "engine/tools.h"
#include "engine/zrDInput.h"
#include "engine/zrDSound.h"
#include "game/AppIcon.h"
#include "game/GameLogic.h"
#include "game/KTGlobal.h"
#include "game/Options.h"
#include "game/OptionsDialog.h"
#include "game/SaveQueue.h"
#include "platform/D3D8GL.h"
#include "platform/GameControllers.h"
#include "platform/Modules.h"

bool WriteCodecFile() {
  const std::string name = CommonDataDir + kCodecFileName;
  try {
    TResourceStream r("MP3CODEC", "DLL");
    const std::string_view embedded(reinterpret_cast<const char*>(r.Memory()), static_cast<size_t>(r.GetSize()));
    // A file of another build (even one of the same size) would not load: only the same bytes
    // are kept. Reading stops early when the size already differs.
    std::string present;
    if (FileSize(name) == static_cast<int64_t>(embedded.size()) && ReadFileBytes(name, present) &&
        present == embedded)
      return true;
    ForceDirectories(ExtractFilePath(name));
    if (!SaveFileAtomically(name, embedded.data(), embedded.size()))
      throw Exception("Cannot create file \"" + name + "\". " + std::strerror(errno));
    return true;
  } catch (const Exception& e) {
    Log("Unable to write mp3 driver: " + e.Message, ltWarning);
    return false;
  }
}

namespace {
constexpr int kMinWindowWidth = 320, kMinWindowHeight = 240;
constexpr int kMaxWindowSide = 16384;

// Saves through the save worker even when no simulation step is running: the GUI thread
// never waits for the disk.
void SaveInBackground(std::function<void()> save) {
  TDeferredSaves deferred;
  RunOrQueueSave(std::move(save));
}
}  // namespace

std::string FormatWindowPlacement(const TWindowPlacement& p) {
  return std::to_string(p.Width) + " " + std::to_string(p.Height) + " " + (p.Maximized ? "1" : "0") + "\n";
}

bool ParseWindowPlacement(const std::string& text, TWindowPlacement& out) {
  int w = 0, h = 0, m = -1, end = 0;
  if (std::sscanf(text.c_str(), "%6d %6d %1d%n", &w, &h, &m, &end) != 3) return false;
  if (text.find_first_not_of(" \r\n", size_t(end)) != std::string::npos) return false;
  if (w < kMinWindowWidth || h < kMinWindowHeight || w > kMaxWindowSide || h > kMaxWindowSide) return false;
  if (m != 0 && m != 1) return false;
  out = TWindowPlacement{w, h, m == 1};
  return true;
}

TWindowPlacement LoadWindowPlacement() {
  TWindowPlacement p;
  std::string text;
  if (ReadFileBytes(UserDataDir + kWindowPlacementFileName, text, 64)) ParseWindowPlacement(text, p);
  return p;
}

void SaveWindowPlacement(const TWindowPlacement& placement) {
  const std::string name = UserDataDir + kWindowPlacementFileName;
  const std::string text = FormatWindowPlacement(placement);
  SaveInBackground([name, text] {
    if (!SaveFileAtomically(name, text, kPrivateFileMode))
      Log("Unable to save the window size: " + std::string(std::strerror(errno)), ltWarning);
  });
}

std::unique_ptr<TfrmGame> TfrmGame::CreateGame(void* owner, uint8_t behaviour, bool windowed,
                                               TzrD3DDeviceInfo* adapterInfo, const TzrD3DMode& mode,
                                               int32_t replayLevel) {
  return std::make_unique<TfrmGame>(owner, behaviour, windowed, adapterInfo, mode, replayLevel);
}

TfrmGame::TfrmGame(void* /*owner*/, uint8_t behaviour, bool windowed, TzrD3DDeviceInfo* adapterInfo,
                   const TzrD3DMode& mode, int32_t replayLevel) {
  Log("Creating game (" + std::to_string(behaviour) + ")", ltInfo);
  AdapterInfo = adapterInfo;
  Mode = mode;
  Windowed = windowed;
  Behaviour = behaviour;
  ReplayLevel = replayLevel;
  if (mode.Width != 800 || mode.Height != 600 || mode.Behavior != D3DCREATE_SOFTWARE_VERTEXPROCESSING)
    LogAndRaise("Invalid mode", 0,
                "width=" + std::to_string(mode.Width) + " / height=" + std::to_string(mode.Height) +
                    " / behavior=" + std::to_string(mode.Behavior));
  // Windowed: a bordered client area of the size the player left it at (800 x 600 at first),
  // centred, that can be resized and maximised; the device scales the picture into it. Full
  // screen: no border (the device makes the window cover the display).
  Placement = LoadWindowPlacement();
  std::string error;
  Video = TVideoWindow::Create("Kestrune", Placement.Width, Placement.Height, kMinWindowWidth, kMinWindowHeight,
                               windowed, Placement.Maximized, error);
  if (!Video) LogAndRaise("Failed to create the game window: " + error, 0, "");
  Window = Video->Handle();
  Video->GetSize(Placement.Width, Placement.Height);  // held to the screen
  std::vector<TAppIcon> icons;
  std::vector<TWindowIconImage> images;
  for (int size : kAppIconSizes) icons.push_back(LoadAppIcon(size));
  for (const TAppIcon& icon : icons) images.push_back({icon.Rgba.data(), icon.Size});
  Video->SetIcons(images);
  MakeTopMost();
}

TfrmGame::~TfrmGame() {
  if (Video) Video->SetControllers(nullptr);
  Logic.reset();
  Controllers.reset();
  Device.reset();
  Sound.reset();
  Keyboard.reset();
  Input.reset();
  Video.reset();
}

void TfrmGame::MakeTopMost() {
  if (!Video) return;
  // A maximised desktop window stays maximised; only a minimised one comes back.
  if (Video->IsMinimized()) Video->Restore();
  Video->SetTopMost(true);
  TopMost = true;
}

void TfrmGame::Activate() {
  Active = true;
  MakeTopMost();
}

void TfrmGame::Deactivate() {
  Active = false;
  // Only a window the player has had in front goes to the task bar: a game started with the
  // menu still taking the focus (/ip) would otherwise open minimised.
  if (!Video || !BeenActive) return;
  Video->Minimize();
  Video->SetTopMost(false);
  TopMost = false;
}

void TfrmGame::StartGame() {
  Started = true;
  Log("Initializing keyboard", ltCheckpoint);
  try {
    Input = std::make_unique<TzrDI8>(HInstance());
    Keyboard = std::make_unique<TzrDIKeyboard>(Input.get(), 5, &Focus);
  } catch (const Exception& e) {
    LogAndRaise("Failed to initialize keyboard: " + e.Message, 0, "");
  }
  try {
    Sound = std::make_unique<TzrDSound>(Window, 2);
    try {
      WriteCodecFile();
      Sound->LoadACMDriver(CommonDataDir + kCodecFileName);
    } catch (const Exception& e) {
      Log("Unable to load external mp3 driver: " + e.Message, ltWarning);
    }
  } catch (const Exception& e) {
    Log("Failed to initialize sound system: " + e.Message, ltWarning);
    Sound.reset();
  }
  try {
    if (!AdapterInfo) throw Exception("No rendering device");
    Device = std::make_unique<TzrD3Device8>(AdapterInfo, Window, Window, Windowed, Mode);
  } catch (const Exception& e) {
    LogAndRaise("Failed to initialize 3D device: " + e.Message, 0, "");
  }
  MakeTopMost();
  Controllers = std::make_unique<TGameControllers>();
  Controllers->PauseKey = [this] { return ControllerPauseKey(); };
  Controllers->StartKey = [this] { return ControllerStartKey(); };
  Video->SetControllers(Controllers.get());
  TGameLogicSetup setup;
  setup.Keyboard = Keyboard.get();
  setup.Device = Device.get();
  setup.Sound = Sound.get();
  setup.Behaviour = Behaviour;
  setup.ReplayLevel = ReplayLevel;
  setup.OnGameOver = [this](const std::string& text) {
    ResultText = text;
    Close();
  };
  setup.Snapshot = [this](std::vector<uint8_t>& rgb) { return Snapshot(rgb); };
  setup.AppActive = [this] { return Active && !Minimized; };
  setup.ReadKeys = ReadKeys;
  setup.Clock = Clock;
  Logic = std::make_unique<TGameLogic>(std::move(setup));
  Logic->Start();
}

uint8_t TfrmGame::ControllerStartKey() const {
  if (!Logic) return DIK_SPACE;
  switch (Logic->GameState) {
    case gsPlaying: return DIK_P;
    case gsHighscore: return DIK_RETURN;  // ends the name entry; Space would type a blank
    default: return DIK_SPACE;
  }
}

uint8_t TfrmGame::ControllerPauseKey() const {
  // The player's own level only: a replay shown is nobody's game to hold.
  const bool playing = Logic && Logic->GameState == gsPlaying && !Logic->IsReplaying();
  return playing && !Logic->PauseRequested ? DIK_P : 0;
}

void TfrmGame::ToggleDisplayMode() {
  if (!Device || !Video) return;
  const bool windowed = !Device->IsWindowed();
  if (!Device->SetWindowed(windowed)) return;
  Windowed = windowed;
  // As the options dialog stores it; a full screen keeps the colour depth of the device.
  GameEnvironment.DisplayMode = uint8_t(
      windowed ? dmWindow : IsTrueColorFormat(Device->PresentParams.BackBufferFormat) ? dmFullscreen32 : dmFullscreen16);
  TDeferredSaves deferred;  // queued for the save worker: no wait for the disk here
  SaveSettings();
  if (Logic) Logic->RedrawCount = 2;
  FormPaint();
}

void TfrmGame::HandleEvent(const TWindowEvent& event) {
  switch (event.Kind) {
    case TWindowEventKind::Quit:
    case TWindowEventKind::Close: Close(); break;
    case TWindowEventKind::DisplayModeKey:
      if (!event.Repeat) ToggleDisplayMode();
      break;
    case TWindowEventKind::Resized:
      // The desktop window's own size: neither full screen's nor a maximised one's.
      if (Windowed && event.OwnSize) {
        Placement.Width = event.Width;
        Placement.Height = event.Height;
      }
      FormPaint();
      break;
    case TWindowEventKind::FocusGained:
      BeenActive = true;
      Focus.SetFocused(true);
      if (!Active) Activate();
      break;
    case TWindowEventKind::FocusLost:
      Focus.SetFocused(false);
      // The menu's window taking the focus is no other application becoming active: the menu
      // is disabled while a game runs (a game started with /ip opens as the menu shows), so the
      // game takes the focus back.
      if (event.ToOwnWindow) Video->Show();
      else if (Active) Deactivate();
      break;
    case TWindowEventKind::Minimized: Minimized = true; break;
    case TWindowEventKind::Restored:
    case TWindowEventKind::Shown:
    case TWindowEventKind::Maximized: Minimized = false; break;
    case TWindowEventKind::Exposed: FormPaint(); break;
  }
}

void TfrmGame::FormPaint() {
  if (Logic) Logic->Render();
}

void TfrmGame::Idle(bool& done) {
  // Window events first, so the game loop never starves them.
  TWindowEvent e;
  while (Video && Video->NextEvent(e)) HandleEvent(e);
  if (OnIdle) OnIdle();
  CheckSynchronize();
  if (Closed) {
    done = true;
    return;
  }
  if (Logic) {
    done = Logic->DoFrame();
    ++Frames;
  } else {
    done = true;
  }
}

namespace {
TfrmGame* RunningGame = nullptr;  // the window in ShowModal (GUI thread only)
}  // namespace

bool TfrmGame::CloseRunning() {
  if (!RunningGame) return false;
  RunningGame->Close();
  return true;
}

std::string TfrmGame::ShowModal() {
  struct TRunning {
    TfrmGame* Previous;
    explicit TRunning(TfrmGame* w) : Previous(RunningGame) { RunningGame = w; }
    ~TRunning() { RunningGame = Previous; }
  } running(this);
  Closed = false;
  if (Video) Video->Show();
  if (!Started) {
    try {
      StartGame();
    } catch (const Exception& e) {
      // The failure is in the trace log already; the caller shows the text.
      StartError = e.Message;
      Logic.reset();
      if (Video) Video->Hide();
      return StartError;
    }
  }
  while (!Closed) {
    bool done = false;
    Idle(done);
    // Nothing to do until the next event (a lost device, a closed game): do not spin.
    if (done && !Closed && Video) Video->WaitEvent(10);
  }
  if (Video) {
    if (Windowed) Placement.Maximized = Video->IsMaximized();
    SaveWindowPlacement(Placement);
    Video->Hide();
  }
  return ResultText;
}

bool TfrmGame::Snapshot(std::vector<uint8_t>& rgb) {
  if (!Device) return false;
  TComPtr<IDirect3DSurface8> bb = Device->GetBackBuffer();
  if (!bb) return false;
  D3DSURFACE_DESC desc;
  if (bb->GetDesc(&desc) < 0 || desc.Width < 800 || desc.Height < 600) return false;
  D3DLOCKED_RECT lr;
  if (bb->LockRect(&lr, nullptr, D3DLOCK_READONLY) < 0) return false;
  rgb.resize(800u * 600u * 3u);
  for (int y = 0; y < 600; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch;
    for (int x = 0; x < 800; ++x) {
      uint32_t v;
      if (desc.Format == D3DFMT_R5G6B5) {
        uint16_t s;
        std::memcpy(&s, row + x * 2, 2);
        const uint32_t r = (s >> 11) & 31, g = (s >> 5) & 63, b = s & 31;
        v = (r * 255 / 31) << 16 | (g * 255 / 63) << 8 | (b * 255 / 31);
      } else {
        std::memcpy(&v, row + x * 4, 4);
      }
      uint8_t* p = &rgb[(size_t(y) * 800 + size_t(x)) * 3];
      p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v);
    }
  }
  bb->UnlockRect();
  return true;
}
