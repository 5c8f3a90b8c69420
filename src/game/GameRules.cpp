// Scoring, the level end, the stored progress and statistics, and the local highscores.
#include <memory>

#include "base/Streams.h"
#include "base/SysUtils.h"
#include "engine/tools.h"
#include "game/GameLogic.h"
#include "game/KTGlobal.h"
#include "game/Options.h"
#include "game/ReplayPack.h"
#include "game/SaveQueue.h"

constexpr int32_t TGameLogic::kScoreTable[7];

bool TGameLogic::AddScore(uint8_t kind, int32_t arg, const TGEWalkBot* who) {
  if (kind > 6) return true;
  int32_t n = 1;
  if (kind == 0) {
    // The floating 500 where the smoker was; the last one also pays the bonus.
    if (who) AddElement(7, new TGEScore(this, false, kScoreTable[0], who->CenterY(), who->CenterX()));
    if (--SmokersLeft == 0) {
      Score += kScoreTable[5];
      AddElement(7, new TGEBonus(this, std::to_string(kScoreTable[5]) + " Points", "All Converted"));
    }
  }
  if (kind == 4) n = TimeBonusSeconds(arg);
  if (kind == 6) AddElement(7, new TGEBonus(this, std::to_string(kScoreTable[6]) + " Points", "Extra"));
  ScoreCounts[kind] = static_cast<uint16_t>(ScoreCounts[kind] + n);
  Score += static_cast<int32_t>(static_cast<int64_t>(kScoreTable[kind]) * n);
  return true;
}

void TGameLogic::CheckLevelEnd() {
  if (!IsRunning()) return;
  TGEPlayer* p = Player();
  if (!p) return;
  if (!p->Done) {
    if (IsReplaying() && ReplayInputRanOutAt < 0 && ReplayInput.Words.empty() && GameTime < ReplayEndTime)
      ReplayInputRanOutAt = GameTime;
    // A damaged record's end time need not fall on a step: playback ends once it is reached.
    if (!(IsReplaying() && GameTime >= ReplayEndTime)) return;
  }
  LevelEnded = 1;
  LevelWon = p->Won;
  const int32_t secondsLeft = (Level ? Level->TimeLimit : 0) - GameTime / 1000;
  if (LevelWon) AddScore(4, secondsLeft);
  if (IsReplaying()) {
    LevelResult = 3;
    CheckReplayEnd(p->Done != 0);
  } else {
    SaveLastReplay();
    LevelResult = !LevelWon ? 2 : (LevelNumber != LevelCount ? 0 : 1);
  }
  switch (LevelResult) {
    case 0: LevelText = Format("Level %d completed", LevelNumber); break;
    case 1: LevelText = "Congratulations!"; break;
    case 2: LevelText = "Fun Over!"; break;
    default: LevelText = "Replay Over"; break;
  }
  EndLevel();
}

const char* const kReplayOtherVersionText = "This replay was recorded on another version of the level.";

namespace {
std::string SecondsText(int32_t ms) { return Format("%.2f s", ms / 1000.0); }
}  // namespace

// A replay feeds its recorded input into the level as it is now, so a level changed since the
// recording plays otherwise: it ends at another time, or the input runs out first. The replay
// itself goes on as it is; this only tells. Every record of the demo and the world's best ends
// where its level ended; the last game's may also end where the player left it with Esc, so
// there an end short of the level's own is no sign.
void TGameLogic::CheckReplayEnd(bool playerDone) {
  std::string how;
  if (ReplayInputRanOutAt >= 0)
    how = "its input ran out at " + SecondsText(ReplayInputRanOutAt) + ", before the level ended";
  else if (playerDone && GameTime != ReplayEndTime)
    how = "the level ended at " + SecondsText(GameTime) + ", the recording at " + SecondsText(ReplayEndTime);
  else if (!playerDone && ReplayMode != rmLastGame)
    how = "its input ran out at " + SecondsText(ReplayEndTime) + ", before the level ended";
  if (how.empty()) return;
  const bool worldBest = ReplayMode == rmWorldBest || Behaviour == 1;
  const char* kind = worldBest ? "world's best replay" : ReplayMode == rmDemo ? "demo" : "last game's replay";
  const std::string line = Format("The %s of level %d was recorded on another version of the level: ", kind,
                                  static_cast<int>(LevelNumber)) + how;
  Log(line, ltWarning);  // written off the step (see TStepWrites)
  if (worldBest) ChangedReplayLevels.push_back(LevelNumber);
}

std::string TGameLogic::ReplayResultText() const {
  if (ChangedReplayLevels.empty()) return "";
  std::string text = kReplayOtherVersionText;
  // A replay of all levels names the ones that changed.
  if (ReplayLevel != 0) return text;
  const size_t n = ChangedReplayLevels.size();
  text += n == 1 ? " Level " : " Levels ";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) text += i + 1 == n ? " and " : ", ";
    text += std::to_string(ChangedReplayLevels[i]);
  }
  return text + (n == 1 ? " has changed since." : " have changed since.");
}

void TGameLogic::EndLevel() {
  SetState(gsLevelEnd);
  static const uint8_t kSound[3] = {4, 5, 3};
  if (LevelResult < 3) PlaySound(kSound[LevelResult]);
  else PlaySound(LevelWon ? 4 : 3);
}

void TGameLogic::SaveLastReplay() {
  if (Behaviour != 0 || ReplayMode != 0 || LevelSteps < 1) return;
  // The record is taken now; the pack is read, extended and written by the save (off the step
  // while saves are deferred).
  auto record = std::make_shared<TMemoryStream>();
  WriteReplayRecord(*record);
  const std::string fileName = UserDataDir + kLastReplayName;
  const int32_t level = LevelNumber;
  RunOrQueueSave([fileName, level, record] {
    try {
      TReplayPack pack(fileName);
      pack.AddReplay(level, [&record](TStream& s) { record->SaveToStream(s); });
    } catch (const Exception& e) {
      // A game continued from a stored level may find the pack short; the game goes on.
      Log("Error saving last replay: " + e.Message, ltWarning);
    }
  });
  if (level == 1) LastReplayStarted = true;
}

void TGameLogic::LevelFinished() {
  ++GameEnvironment.LevelsFinished;
  if (TLevelStats* st = GameEnvironment.LevelStatsOf(LevelNumber))
    for (int i = 0; i < 7; ++i) st->Counts[i] = ScoreCounts[static_cast<size_t>(i)];
  if (LevelNumber < LevelCount) {
    StartScore = Score;
    for (int i = 0; i < 2; ++i) {
      TGEOption* o = Option(i);
      StartOptions[static_cast<size_t>(i)] = o ? o->Count : 0;
    }
    GameEnvironment.StartScore = StartScore;
    GameEnvironment.StartOptions[0] = StartOptions[0];
    GameEnvironment.StartOptions[1] = StartOptions[1];
    GameEnvironment.StartLevel = LevelNumber + 1;
  }
  SaveSettings();
}

int32_t TGameLogic::InsertHighscore() {
  int32_t pos = -1;
  auto& hs = GameEnvironment.Highscores;
  for (int32_t i = kHighscoreCount - 1; i >= 0; --i)
    if (Score > hs[i].Score) {
      if (i < kHighscoreCount - 1) hs[i + 1] = hs[i];
      pos = i;
    }
  if (pos < 0) return -1;
  hs[pos].Name = SettingsText(TTextField::HighscoreName, GameEnvironment.Alias);
  hs[pos].Score = Score;
  if (pos == 0) {
    for (int32_t l = 1; l <= kStatLevels; ++l) *GameEnvironment.BestLevelStatsOf(l) = TLevelStats{};
    for (int32_t l = 1; l < LevelNumber && l <= kStatLevels; ++l)
      *GameEnvironment.BestLevelStatsOf(l) = *GameEnvironment.LevelStatsOf(l);
    if (TLevelStats* st = GameEnvironment.BestLevelStatsOf(LevelNumber))
      for (int i = 0; i < 7; ++i) st->Counts[i] = ScoreCounts[static_cast<size_t>(i)];
    CopyBestReplay(UserDataDir + kLastReplayName, UserDataDir + kMyBestReplayName);
  }
  SaveSettings();
  return pos;
}

void TGameLogic::EndGame(bool fireworks) {
  const int32_t pos = InsertHighscore();
  HighscorePos = pos;
  if (pos >= 0) {
    Fireworks = fireworks;
    SetState(gsHighscore);
  } else {
    SetState(gsTitle);
  }
}
