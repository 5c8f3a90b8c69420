// The game object, its clock and the order of work inside one 20 ms step.
#include "game/GameLogic.h"

#include <cstring>
#include <mutex>

#include "base/PasMath.h"
#include "base/Random.h"
#include "base/Streams.h"
#include "base/SysUtils.h"
#include "engine/tools.h"
#include "engine/zrD3D.h"
#include "engine/zrDInput.h"
#include "game/GameGraphics.h"
#include "game/GameSounds.h"
#include "game/KTGlobal.h"
#include "game/Options.h"
#include "game/ReplayPack.h"
#include "game/PreparedLevels.h"
#include "game/SaveQueue.h"
#include "game/SmokeSystem.h"

namespace {
// A step, and a frame's key handling (which may change the state), write no file themselves:
// their saves and log lines go to the save worker, which writes them in the order they came.
class TStepWrites {
public:
  // Each thread's log writes go through RunOrQueueSave while an object lives, and the destructor
  // puts back whatever divert was in place before. Deferred is declared before Before, so it is
  // built before the divert is installed and destroyed only after the destructor body has restored
  // the old one.
  TStepWrites() : Before(SetThreadLogDivert([](std::function<void()> write) { RunOrQueueSave(std::move(write)); })) {}
  ~TStepWrites() { SetThreadLogDivert(Before); }
  TStepWrites(const TStepWrites&) = delete;
  TStepWrites& operator=(const TStepWrites&) = delete;

private:
  TDeferredSaves Deferred;
  TLogDivert Before;
};
}  // namespace

// Filled in by the save worker's read. The worker sets Bytes, Found and Ready together under Lock,
// and readers take Lock before looking at any of them. Ready stays false until the read has run,
// and Found false means the pack could not be read.
struct TGameLogic::TPackAhead {
  std::mutex Lock;
  bool Ready = false;
  bool Found = false;
  std::string Bytes;
};

// Read by the save worker, after the saves queued before: what they wrote is what is read.
std::shared_ptr<TGameLogic::TPackAhead> TGameLogic::ReadPackAhead(int32_t mode) {
  // The struct is shared with the queued read, so it outlives this call even if the game drops its
  // pointer before the worker runs.
  auto pack = std::make_shared<TPackAhead>();
  TDeferredSaves deferred;
  // The file name is taken now, on the calling thread; the read and the stores into pack happen
  // whenever the worker runs the task.
  RunOrQueueSave([pack, name = ReplayPackFileName(mode)] {
    std::string bytes;
    const bool found = ReadReplayPackFile(name, bytes);
    std::lock_guard<std::mutex> g(pack->Lock);
    pack->Bytes = std::move(bytes);
    pack->Found = found;
    pack->Ready = true;
  });
  return pack;
}

const char* const kCreditsLine =
    "Kestrune - game design, programming, graphics, music and sound by the Kestrune team - thanks for playing!";

TGameLogic::TGameLogic(TGameLogicSetup setup) : Setup(std::move(setup)), Keyboard(Setup.Keyboard) {
  const int64_t freq = QueryPerformanceFrequency();
  // With no performance counter the clock falls back to GetTickCount, in whole milliseconds.
  if (freq > 0) {
    TicksPerMs = freq / 1000;
    // ClockBase is zeroed first because GetTimeMs subtracts it. The call then returns the raw
    // counter in milliseconds, which becomes the base, so later readings start near 0. With
    // Setup.Clock set, GetTimeMs ignores ClockBase.
    ClockBase = 0;
    ClockBase = GetTimeMs();
  } else {
    TicksPerMs = 0;
    ClockBase = GetTickCount();
  }
  Behaviour = Setup.Behaviour;
  ReplayLevel = Setup.ReplayLevel;
  GameState = gsLoading;
  auto progress = [this](int32_t percent, bool sound) {
    // Graphics report 0..100 as 0..50 and sounds as 50..90, and Start sets 100 once both are
    // loaded. For example, sound at 50 % gives PasRound(20) + 50 = 70. Each report redraws, so the
    // bar moves while loading blocks.
    LoadProgress = sound ? static_cast<int32_t>(PasRound(percent * 0.4)) + 50 : static_cast<int32_t>(PasRound(percent * 0.5));
    Render();
  };
  if (Setup.Device) {
    Graphics = std::make_unique<TGameGraphics>(Setup.Device, 1000, 5000);
    Graphics->OnProgress = [progress](TGameGraphics*, int p) { progress(p, false); };
    Graphics->ShadowsEnabled = GameEnvironment.GraphicsDetail == 1;
  }
  // Without a device the smoke gets no point renderer.
  Smoke = std::make_unique<TSmokeSystem>(Graphics ? Graphics->PointRenderer.get() : nullptr);
  if (Setup.Sound) {
    TGameSoundsSetup s;
    s.CommonDataDir = CommonDataDir;
    s.MusicVolume = GameEnvironment.MusicVolume;
    s.SoundFXVolume = GameEnvironment.SoundFXVolume;
    Sounds = std::make_unique<TGameSounds>(Setup.Sound, s);
    Sounds->OnProgress = [progress](TGameSounds*, int32_t p) { progress(p, true); };
  }
  // Measured once; the credits scroll in DoFrame wraps when the line has moved this far past the
  // left edge.
  CreditsWidth = static_cast<float>(TGameGraphics::TextWidth(kCreditsLine, 5, 0.5f));
  LevelCount = CountUserLevels();
  // A pack holding at least one record counts as a last replay.
  LastReplayOnDisk = TReplayPack(UserDataDir + kLastReplayName).Count() > 0;
  // A stored start level beyond the installed levels is pulled back to the last one.
  if (GameEnvironment.StartLevel > LevelCount) GameEnvironment.StartLevel = LevelCount;
  // The levels this game may load are decoded while it starts, off the simulation steps.
  PrepareShippedLevels(GameEnvironment.StartLevel);
  // The default seed source reseeds the generator from the clock and hands back its new seed,
  // which StartGame stores as RandomSeed.
  NewSeed = [] {
    Randomize();
    return RandSeed;
  };
}

TGameLogic::~TGameLogic() {
  // The state goes to gsClosed first, so Render draws nothing more and DoFrame returns true.
  SetState(gsClosed);
  // Elements go before the level they sit in, and Smoke goes before Graphics because it was handed
  // Graphics' point renderer.
  for (auto& l : Lists) l.clear();
  Level.reset();
  Sounds.reset();
  Smoke.reset();
  Graphics.reset();
  WaitForSaves();  // what the game saved is on disk before anyone reads it
}

void TGameLogic::Start() {
  StartTick = GetTickCount();
  // Loading blocks here; the progress callbacks set up in the constructor redraw the bar as it
  // goes.
  if (Graphics) Graphics->LoadAll();
  if (Sounds) Sounds->LoadSounds();
  LoadProgress = 100;
  if (Behaviour == 1) {
    // For Behaviour 1 the world's best pack is queued, and WaitForSaves returns once the worker
    // has run it, so LoadReplay finds Ready set and Bytes filled.
    WorldBestPack = ReadPackAhead(rmWorldBest);
    WaitForSaves();  // still loading: the steps that play its levels find it read
    LoadReplay(rmWorldBest);
  }
}

uint32_t TGameLogic::GetTimeMs() const {
  // There are three sources, in order: the injected clock, GetTickCount minus the base, or the
  // performance counter in milliseconds minus the base. All are uint32_t, so differences such as
  // now - LastStepTime stay right across a wrap.
  if (Setup.Clock) return Setup.Clock();
  if (TicksPerMs == 0) return GetTickCount() - ClockBase;
  return static_cast<uint32_t>(QueryPerformanceCounter() / TicksPerMs) - ClockBase;
}

void TGameLogic::PlaySound(uint8_t row, float factor) {
  if (Sounds) Sounds->PlaySound(row, factor);
}

void TGameLogic::StartSound(uint8_t row) {
  if (Sounds) Sounds->StartSound(row);
}

TGEPlayer* TGameLogic::Player() const {
  // PlaceLevel puts the player first in list 0, so an empty list (no level yet) gives nullptr.
  return Lists[0].empty() ? nullptr : static_cast<TGEPlayer*>(Lists[0][0].get());
}

TGEOption* TGameLogic::Option(int32_t i) const {
  // A negative i becomes a huge size_t and fails the bounds check, so it gives nullptr like an
  // index past the options.
  return static_cast<size_t>(i) < Lists[3].size() ? static_cast<TGEOption*>(Lists[3][static_cast<size_t>(i)].get()) : nullptr;
}

void TGameLogic::RemoveElement(uint8_t index, size_t position) {
  // index & 7 folds any index into the eight lists (9 goes to list 1); a position past the end is
  // ignored.
  auto& l = Lists[index & 7];
  if (position < l.size()) l.erase(l.begin() + static_cast<std::ptrdiff_t>(position));
}

// Only in this state does game time count and input get recorded.
bool TGameLogic::IsRunning() const { return GameState == gsPlaying && !LevelEnded && PlayPhase == 3; }

uint32_t TGameLogic::BuildInputWord() const {
  // Read once per frame, so every step the frame runs gets this same word. Each direction accepts
  // either of two scan codes, and scan codes 2 and 3 fill the two extra keys.
  const bool keys[2] = {KeyDown(2), KeyDown(3)};
  return TKTInput::EncodeInput(1, KeyDown(203) || KeyDown(75), KeyDown(200) || KeyDown(72), KeyDown(205) || KeyDown(77),
                               KeyDown(208) || KeyDown(80), KeyDown(57), KeyDown(42) || KeyDown(54), keys);
}

bool TGameLogic::DoFrame() {
  {
    // Key handling may change the state; its own scope sends whatever it logs or saves to the save
    // worker.
    TStepWrites writes;
    HandleKeys();
  }
  if (GameState == gsLoading) {
    Render();
    return false;
  }
  if (GameState == gsClosed) return true;
  // A lost device skips the steps and drawing and asks for two redraws; true is returned here and
  // for gsClosed.
  if (Setup.Device && !Setup.Device->CheckDevice()) {
    RedrawCount = 2;
    return true;
  }
  if (Sounds) Sounds->UpdateStreams();
  // Counts whole 20 ms steps since LastStepTime and carries the remainder. 47 ms gives 2 steps and
  // moves LastStepTime by 40, keeping 7 ms. More than 5 (130 ms, 6 steps) runs only 5 and jumps
  // LastStepTime to now, dropping the backlog.
  auto dueSteps = [this] {
    const uint32_t now = GetTimeMs();
    uint32_t n = (now - LastStepTime) / 20;
    if (n <= 5) {
      LastStepTime += 20 * n;
    } else {
      n = 5;
      LastStepTime = now;
    }
    return n;
  };
  // The device finishes the frame it was given last pass before anything new is queued, so the
  // game never runs ahead of the display.
  auto flushScene = [this] {
    if (Setup.Device) Setup.Device->FlushScene();
  };
  // While paused no step runs and LastStepTime stays behind, so the first frame after a pause
  // meets the five-step cap.
  if (IsPaused() || GameState == gsCredits) {
    flushScene();
    if (GameState == gsCredits) {
      // Three pixels per due step; once the whole line is past the left edge it starts again at x
      // 800.
      CreditsX -= 3.0f * static_cast<float>(dueSteps());
      if (CreditsX < -CreditsWidth) CreditsX = 800.0f;
    }
    Render();
    Sleep(1);
    return false;
  }
  flushScene();
  const uint32_t n = dueSteps();
  const uint32_t word = BuildInputWord();
  if (n >= 1) {
    {
      // The steps' saves (level end, highscore, settings) are written by the save worker, woken
      // once after the last step.
      TDeferredSaves deferred;
      for (uint32_t i = 0; i < n; ++i) SimulationStep(word);
    }
    Render();
  } else {
    // Nothing is due yet, so the frame yields without drawing.
    Sleep(0);
  }
  return false;
}

void TGameLogic::SimulationStep(uint32_t word) {
  TStepWrites writes;
  // Input is recorded only while the player can act and not in playback, into both the live and
  // the replay input; WriteReplayRecord stores the latter.
  if (!IsReplaying() && IsRunning()) {
    LiveInput.AddInput(word);
    ReplayInput.AddInput(word);
  }
  // Elements run first (they also count game time and test the level end), then the state's own
  // step, then the smoke.
  UpdateElements();
  StateStep();
  Smoke->Step();
  // SmokeTick is true while the counter is above zero, which counts it down; at zero the step has
  // no tick and the counter reloads with the density. With density 2 the steps go false, true,
  // true, false, giving two ticks in three; with density 0 there is never a tick.
  SmokeTick = SmokeTickCounter > 0;
  if (SmokeTick) --SmokeTickCounter;
  else SmokeTickCounter = GameEnvironment.SmokeDensity;
}

void TGameLogic::UpdateElements() {
  // Once the level-end screen has shown its jump, the world stands still.
  if (GameState == gsLevelEnd && LevelJumpShown) return;
  for (uint8_t li = 0; li < kListCount; ++li) {
    auto& list = Lists[li];
    // The loop runs backwards, so erasing element i leaves the ones still to visit in place;
    // elements an Update appends lie past the start index and first move next step.
    for (size_t i = list.size(); i-- > 0;)
      if (!list[i]->Update()) RemoveElement(li, i);
  }
  if (GameState == gsPlaying) {
    if (!LevelEnded && PlayPhase == 3) {
      // Each running step adds 20 game milliseconds, and CheckLevelEnd then sees the updated time.
      GameTime += 20;
      ++LevelSteps;
    }
    CheckLevelEnd();
  }
  // The level's own clock keeps running through the level-end and highscore screens.
  if ((GameState == gsPlaying || GameState == gsLevelEnd || GameState == gsHighscore) && Level) Level->Step();
}

bool TGameLogic::IsPaused() {
  bool p = false;
  // A lost device pauses in any state; only while playing do an inactive window or a pause request
  // pause.
  if (Setup.Device && !Setup.Device->CheckDevice()) p = true;
  else if (GameState == gsPlaying) p = (Setup.AppActive && !Setup.AppActive()) || PauseRequested;
  // Music is paused or resumed only when the pause changes, not on every frame.
  if (p != Paused) {
    Paused = p;
    // Only the title, the level and the highscore screen have music of their own.
    int row = -1;
    if (GameState == gsTitle) row = 1;
    else if (GameState == gsPlaying) row = 0;
    else if (GameState == gsHighscore) row = 2;
    if (Sounds && row >= 0) {
      if (p) Sounds->PauseSound(static_cast<uint8_t>(row));
      else Sounds->ResumeIfPaused(static_cast<uint8_t>(row));
    }
  }
  return p;
}

void TGameLogic::Render() {
  // Drawing needs graphics and a working device; without them RedrawCount is set to 2 instead.
  if (GameState != gsClosed && Graphics && Setup.Device && Setup.Device->CheckDevice()) {
    Setup.Device->BeginScene();
    RenderScene();
    Setup.Device->RenderAll();
    Setup.Device->EndScene();
    Setup.Device->Present();
  } else {
    RedrawCount = 2;
  }
}

void TGameLogic::StartGame() {
  LiveInput.Clear();
  ReplayInput.Clear();
  ReplayMode = rmNone;
  // A stored start level below 1 starts at level 1.
  LevelNumber = GameEnvironment.StartLevel < 1 ? 1 : GameEnvironment.StartLevel;
  StartScore = GameEnvironment.StartScore;
  StartOptions = {GameEnvironment.StartOptions[0], GameEnvironment.StartOptions[1]};
  // Each game gets a fresh seed, and PlaceLevel loads it into RandSeed at the start of every
  // level.
  RandomSeed = static_cast<int32_t>(NewSeed());
  SetState(gsPlaying);
  ++GameEnvironment.GamesStarted;
  LoadLevel();
}

void TGameLogic::LoadLevel() {
  // A shipped level built in advance (the same bytes give the same level); else from its stream.
  if (LevelNumber <= kShippedLevelCount)
    if (std::unique_ptr<TQVGameLevel> prepared = TakePreparedLevel(LevelNumber, Graphics.get(), Sounds.get())) {
      PlaceLevel(std::move(prepared));
      return;
    }
  // A shipped level that was not prepared also ends up here: 11 and up load from the user data
  // folder as <number>.lvl, lower numbers from the LVL resources.
  std::unique_ptr<TStream> stream;
  if (LevelNumber >= 11) stream = std::make_unique<TFileStream>(UserDataDir + std::to_string(LevelNumber) + ".lvl", fmOpenRead);
  else stream = OpenGfxResource("LVL", std::to_string(LevelNumber));
  LoadLevelFrom(*stream);
}

void TGameLogic::LoadLevelFrom(TStream& stream) {
  PlaceLevel(std::make_unique<TQVGameLevel>(Graphics.get(), stream, Sounds.get()));
}

void TGameLogic::PlaceLevel(std::unique_ptr<TQVGameLevel> level) {
  Level = std::move(level);
  ReplayInputRanOutAt = -1;
  // Every level restarts RandSeed from RandomSeed, so the same seed, level and input play the same
  // way; playback of a record depends on this.
  RandSeed = static_cast<uint32_t>(RandomSeed);
  Score = StartScore;
  // Every level starts its smoke timing afresh (the title steps the smoke too).
  Smoke->Clear();
  SmokeTick = false;
  SmokeTickCounter = 0;
  // The player goes first into list 0 (Player reads index 0), one smoker per enemy start into list
  // 1, and the two options into list 3 with the counts carried over.
  const TBotStart& ps = Level->PlayerStart;
  AddElement(0, new TGEPlayer(this, ps.Direction, ps.Y, ps.X));
  for (int32_t i = 0; i < Level->EnemyStartCount(); ++i) {
    const TEnemyStart& e = Level->GetEnemyStart(i);
    AddElement(1, new TGESmoker(this, e.Waypoints, e.Direction, e.Y, e.X));
  }
  // AddScore counts this down per conversion and pays the bonus when it reaches 0.
  SmokersLeft = Level->EnemyStartCount();
  for (uint8_t i = 0; i < 2; ++i) AddElement(3, new TGEOption(this, StartOptions[i], i));
  SaveSettings();
}

void TGameLogic::ClearLevel() {
  // Elements first: walkers release their cells in the level as they go.
  for (auto& l : Lists) l.clear();
  DisposeLevel(std::move(Level));  // its memory goes back off the step
  Smoke->Clear();
  // Counters and end flags are reset, but the score is not: PlaceLevel sets it from StartScore.
  ScoreCounts = {};
  LevelEnded = LevelWon = 0;
  GameTime = 0;
}

void TGameLogic::WriteReplayRecord(TStream& stream) const {
  // Holds what playing the level again needs: seed, level, start score and options, and the
  // recorded input.
  TReplayLevelRecord r;
  r.GameTime = GameTime;
  r.RandomSeed = RandomSeed;
  r.LevelNumber = LevelNumber;
  r.StartScore = StartScore;
  r.StartOptions[0] = StartOptions[0];
  r.StartOptions[1] = StartOptions[1];
  r.Input = ReplayInput;
  r.WriteToStream(stream);
}

void TGameLogic::LoadReplayRecord(TStream& record) {
  TReplayLevelRecord r;
  r.ReadFromStream(record);
  // The recorded game time is where playback ends (see CheckLevelEnd).
  ReplayEndTime = r.GameTime;
  RandomSeed = r.RandomSeed;
  LevelNumber = r.LevelNumber;
  StartScore = r.StartScore;
  StartOptions = {r.StartOptions[0], r.StartOptions[1]};
  ReplayInput = r.Input;
}

void TGameLogic::LoadReplay(int32_t mode) {
  LiveInput.Clear();
  ReplayInput.Clear();
  ReplayMode = static_cast<uint8_t>(mode);
  try {
    TMemoryStream record;
    // Only the last game and the world's best are read ahead; other modes, and a pack that was
    // never queued, open the record without bytes.
    const std::shared_ptr<TPackAhead>& ahead = mode == rmLastGame ? LastGamePack : mode == rmWorldBest ? WorldBestPack : nullptr;
    if (ahead) {
      // The lock is held while the record is taken from Bytes; Found false passes nullptr.
      std::lock_guard<std::mutex> g(ahead->Lock);
      OpenReplayRecord(mode, NextReplayLevel, ReplayLevel, record, ahead->Found ? &ahead->Bytes : nullptr, LevelCount);
    } else {
      OpenReplayRecord(mode, NextReplayLevel, ReplayLevel, record);  // no file for the demo
    }
    LoadReplayRecord(record);
    // A pack is untrusted: a level that is not installed cannot be played back.
    if (LevelNumber < 1 || LevelNumber > LevelCount) throw Exception("Invalid level id");
  } catch (const Exception& e) {
    // Any failure returns to the title and reports through OnGameOver, and the level is not
    // loaded.
    Log("Error loading replay file in mode: " + std::to_string(mode) + ": " + e.Message, ltError);
    SetState(gsTitle);
    if (Setup.OnGameOver) Setup.OnGameOver("Error loading replay file");
    return;
  }
  SetState(gsPlaying);
  LoadLevel();
}

bool TGameLogic::LastGamePackRead() const {
  if (!LastGamePack) return true;  // none read ahead: LoadReplay reads the file
  std::lock_guard<std::mutex> g(LastGamePack->Lock);
  return LastGamePack->Ready;
}

uint64_t GameStateDigest(const TGameLogic& g) {
  // Each field's bytes are XORed into h, one byte at a time, and h is multiplied after each, so
  // both the values and their order change the digest.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  auto add = [&mix](auto v) { mix(&v, sizeof v); };
  add(RandSeed);
  add(g.Score);
  add(g.GameTime);
  add(g.SmokersLeft);
  add(g.GameState);
  add(g.LevelEnded);
  // ScoreCounts goes in as raw bytes.
  mix(g.ScoreCounts.data(), sizeof g.ScoreCounts);
  for (size_t li = 0; li < g.Lists.size(); ++li) {
    // A list's size goes in before its elements, and each element adds the fields of every type it
    // casts to.
    add(g.Lists[li].size());
    for (const auto& e : g.Lists[li]) {
      if (auto* w = dynamic_cast<const TGEWalkBot*>(e.get())) {
        add(w->X), add(w->Y), add(w->Direction), add(w->Angle), add(w->Progress), add(w->Walking), add(w->StepCount);
      }
      if (auto* p = dynamic_cast<const TGEPlayer*>(e.get())) add(p->Energy), add(p->Done);
      if (auto* s = dynamic_cast<const TGESmoker*>(e.get()))
        add(s->State), add(s->SmokeLevel), add(s->PathIndex), add(s->PathLength), add(s->Fatigue), add(s->NextThrowStep);
      if (auto* a = dynamic_cast<const TGEAmmo*>(e.get())) add(a->X), add(a->Y), add(a->Direction);
      if (auto* s = dynamic_cast<const TGESmoker*>(e.get()))
        for (int32_t i = 0; i < s->Hearts.Count(); ++i) {
          const TSimpleSprite* h = s->Hearts.Get(i);
          add(h->X), add(h->Y), add(h->Expiry);
        }
      if (auto* o = dynamic_cast<const TGEOption*>(e.get())) add(o->Count), add(o->Selected), add(o->Spin), add(o->Alpha);
    }
  }
  if (g.Level) {
    add(g.Level->StepCount);
    for (int32_t i = 0; i < g.Level->Sparkles.Count(); ++i) add(g.Level->Sparkles.Get(i)->Expiry);
    // A cell adds only whether it has an occupant, since pointer values differ between runs.
    for (const TLevelCell& c : g.Level->Cells) add(c.Action), add(c.StateCounter), add(c.Occupant != nullptr);
  }
  return h;
}
