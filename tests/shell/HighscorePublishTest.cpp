#include "shell/HighscorePublish.h"

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QClipboard>
#include <QComboBox>
#include <QPushButton>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "OnlineTestSupport.h"
#include "support/Mounts.h"
#include "base/Random.h"
#include "game/ReplayPack.h"
#include "game/SaveQueue.h"

namespace {

std::vector<std::string> Fields(const std::string& record) {
  std::vector<std::string> out;
  size_t p = 0;
  for (size_t e; (e = record.find('|', p)) != std::string::npos; p = e + 1) out.push_back(record.substr(p, e - p));
  out.push_back(record.substr(p));
  return out;
}

// The server's side of the score code.
std::string DecodeScoreCode(const std::string& code) {
  std::string letters(code.size(), ' ');
  for (size_t k = 0; k < code.size(); ++k) letters[ScoreCodeOrder[k % 55] - 1 + 55 * (k / 55)] = code[k];
  std::string digits;
  for (char c : letters)
    for (int d = 0; d < 10; ++d)
      if (std::string(ScoreDigitLetters[d]).find(c) != std::string::npos) digits += static_cast<char>('0' + d);
  return digits;
}

TEST(ScoreCode, TableIsAPermutationAndTheCodeDecodes) {
  std::set<int> seen(ScoreCodeOrder.begin(), ScoreCodeOrder.end());
  ASSERT_EQ(seen.size(), 55u);
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), 55);

  TLevelStats stats[30] = {};
  stats[0].Counts[0] = 12345;
  stats[0].Counts[6] = 65535;
  stats[29].Counts[3] = 7;
  RandSeed = 42;
  std::string code = BuildScoreCode(stats, 29);
  ASSERT_EQ(code.size(), 1650u);
  std::string digits = DecodeScoreCode(code);
  ASSERT_EQ(digits.size(), 1650u);
  EXPECT_EQ(digits.substr(0, 55), "12345" + std::string(25, '0') + "65535" + std::string(20, '0'));
  EXPECT_EQ(digits.substr(29 * 55, 55), std::string(15, '0') + "00007" + std::string(35, '0'));
  // equal digits do not all encode alike
  std::set<char> zeros(code.begin(), code.end());
  EXPECT_GT(zeros.size(), 3u);
}

TEST(HighscoreRecord, FieldsBlanksAndBars) {
  TGameEnvironment env;
  ResetEnvironment(env);
  env.Highscores[0].Score = 4711;
  env.Alias = "A|b";
  env.City = std::string(70, 'c');
  env.State = "S|t";
  env.Country = 207;
  env.Email = "me|x@home.example";
  env.Comment = "a|b\r\nc";
  env.GamesStarted = 5;
  env.LevelsFinished = 3;
  std::string r = BuildHighscoreRecord(env, true);
  EXPECT_EQ(r.rfind("KTA| |4711|A/b|", 0), 0u) << r.substr(0, 40);
  EXPECT_EQ(r.substr(r.size() - 7), "|1|KTA|");
  std::vector<std::string> f = Fields(r);
  ASSERT_EQ(f.size(), 18u);  // the frame adds two fields, the trailing bar an empty one
  EXPECT_EQ(f[4], std::string(60, 'c'));
  EXPECT_EQ(f[5], "S/t");
  EXPECT_EQ(f[6], "207");
  EXPECT_EQ(f[7], "me/x@home.example");
  EXPECT_EQ(f[8], " ");  // age 0
  EXPECT_EQ(f[9], " ");  // no sex chosen
  EXPECT_EQ(f[10] + "|" + f[11], "a|b\r\nc");  // the comment as stored
  EXPECT_EQ(f[14].size(), 1650u);

  env.UserID = " id7 ";
  env.Age = 33;
  env.Sex = 2;
  env.Comment.clear();
  f = Fields(BuildHighscoreRecord(env, false));
  EXPECT_EQ(f[1], "id7");
  EXPECT_EQ(f[8], "33");
  EXPECT_EQ(f[9], "f");
  EXPECT_EQ(f[10], " ");
  EXPECT_EQ(f[14], "0");
}

class Publish : public OnlineTest {
protected:
  void SetUp() override {
    OnlineTest::SetUp();
    GameEnvironment.Alias = "Zed";
    GameEnvironment.Highscores[0].Score = 900;
    SetCurrentBestGame(TBestGame{});
    ForgetStalePacks();
  }
  void TearDown() override {
    WaitForSaves();
    SetCurrentBestGame(TBestGame{});
    OnlineTest::TearDown();
  }
  // What a new run of the program knows: the settings as env.dat holds them, nothing else.
  void Restart() {
    WaitForSaves();
    SetCurrentBestGame(TBestGame{});
    ForgetStalePacks();
    ResetEnvironment(GameEnvironment);
    LoadSettings();
  }
  // The upload bodies the server got.
  std::vector<std::string> Uploads() {
    std::vector<std::string> out;
    for (int i = 0; !PostBody(i).empty(); ++i) out.push_back(PostBody(i));
    return out;
  }
  // Saves env.dat as the program writes it for `env` with `named` as the best score's game;
  // returns its bytes.
  std::string SaveEnvDat(TGameEnvironment env, const TBestGame& named) {
    env.BestGame = named;
    std::string error;
    EXPECT_TRUE(SaveEnvironmentFile(Dir + "env.dat", env, error)) << error;
    return ReadAll(Dir + "env.dat");
  }
  // Forgets what the server saw and what the player was shown.
  void ForgetRequests() {
    std::remove((Root + "requests.log").c_str());
    Messages.clear();
    Pages.clear();
  }
  // The dialogs need an application object; it lives to the end of the process.
  static void NeedApplication() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  // The best score's game, saved as a new best game's end saves it.
  void SaveBestGame(const std::string& content) {
    WriteAll(Dir + "mybest.gmp", content);
    SetCurrentBestGame(TBestGame::Of(content));
  }
  static std::string SentWithout(const std::string& why) {
    return "The highscore was sent; its game could not be sent: " + why;
  }
};

TEST_F(Publish, MainPathSendsTheRecordUploadsTheBestGameAndOpensTheRanking) {
  Serve("hs/score3.php", "SEITE=77\r\nid= u-1 \r\nUPLOAD=replayfile\r\n");
  SaveBestGame(std::string("best\0game\r\n", 11));
  ASSERT_EQ(PublishHighscore(true, Ui), TPublishResult::Published);
  EXPECT_EQ(GameEnvironment.UserID, "u-1");
  std::vector<std::string> req = Requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[0].rfind("GET /hs/score3.php?cs=", 0), 0u);
  EXPECT_GT(req[0].size(), 1650u);
  EXPECT_EQ(req[1], "POST /xscore.php");
  EXPECT_EQ(PostBody(0), BuildUploadBody("replayfile", std::string("best\0game\r\n", 11)));
  EXPECT_EQ(BuildUploadBody("f", "X"), "--------------------------------KTRulez\r\n"
                                       "Content-Disposition: form-data; name=\"f\" filename=\"t.t\"\r\n"
                                       "Content-type: application/octet-stream\r\n\r\nX\r\n"
                                       "--------------------------------KTRulez--\r\n");
  EXPECT_EQ(Pages, std::vector<std::string>{"http://" + Host() + "/hs/competitions.php?uid=u-1&sid=77"});
  EXPECT_EQ(Waits, std::vector<std::string>{"publishes your highscore."});
  EXPECT_EQ(WaitsEnded, 1);
  TGameEnvironment saved;
  ASSERT_TRUE(LoadEnvironmentFile(Dir + "env.dat", saved));
  EXPECT_EQ(saved.UserID, "u-1");
  EXPECT_TRUE(Messages.empty());
}

TEST_F(Publish, ReplyWithoutUploadPublishesWithoutOne) {
  Serve("hs/score3.php", "SEITE=5\r\n");
  GameEnvironment.UserID = "old";
  ASSERT_EQ(PublishHighscore(false, Ui), TPublishResult::Published);
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Pages, std::vector<std::string>{"http://" + Host() + "/hs/competitions.php?uid=old&sid=5"});
}

TEST_F(Publish, FailuresAreToldLoggedAndTheSettingsSavedAnyway) {
  const std::string says = "Could not publish Highscore. Scoremaster says: ";
  struct Case {
    const char* reply;  // nullptr: status 500
    std::string message;
    TPublishResult result = TPublishResult::Failed;
  } cases[] = {
      {"", says + "No response back"},
      {"Database down\r\nID=9", says + "Database down\r\nID=9"},
      // no mybest.gmp to send: the record went
      {"SEITE=1\r\nUpload=f",
       SentWithout("Cannot open file \"" + Dir + "mybest.gmp\". No such file or directory"),
       TPublishResult::SentWithoutGame},
      {nullptr, ""},
  };
  SetCurrentBestGame(TBestGame::Of("the best game"));  // saved, and then lost
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply : "500");
    std::remove((Dir + "env.dat").c_str());
    std::remove((Root + "hs/score3.php.status").c_str());
    Messages.clear();
    Pages.clear();
    if (c.reply) Serve("hs/score3.php", c.reply);
    else ServeStatus("hs/score3.php", 500);
    EXPECT_EQ(PublishHighscore(false, Ui), c.result);
    ASSERT_EQ(Messages.size(), 1u);
    if (!c.message.empty()) {
      EXPECT_EQ(Messages[0], c.message);
    } else {
      EXPECT_EQ(Messages[0].rfind(says, 0), 0u) << Messages[0];
    }
    // the record went: its ranking opens as after a publication
    if (c.result == TPublishResult::SentWithoutGame) {
      EXPECT_EQ(Pages, std::vector<std::string>{"http://" + Host() + "/hs/competitions.php?uid=&sid=1"});
    } else {
      EXPECT_TRUE(Pages.empty());
    }
    EXPECT_TRUE(FileExists(Dir + "env.dat"));
    EXPECT_NE(GetLogText().find(c.result == TPublishResult::Failed ? "Error publishing highscore: "
                                                                    : "Highscore sent without its game: "),
              std::string::npos);
  }
  EXPECT_EQ(GameEnvironment.UserID, "");
}

// A new best game whose copy failed leaves no "mybest.gmp": when the server asks for the replay,
// the record has gone and the player is told that its game could not follow, in this run and
// after a restart. No other game goes up under this score.
TEST_F(Publish, AFailedCopyOfTheBestGameIsToldAndNoOtherGameGoesUp) {
  WriteAll(Dir + "mybest.gmp", "the game of an older score");
  WriteAll(Dir + "last.gmp", "the game of the new score");
  const std::string temporary = Dir + "mybest.gmp.tmp" + std::to_string(getpid());
  ForceDirectories(temporary + "/inside");  // the copy cannot make its temporary file
  CopyBestReplay(Dir + "last.gmp", Dir + "mybest.gmp");
  WaitForSaves();
  std::filesystem::remove_all(temporary);
  EXPECT_FALSE(FileExists(Dir + "mybest.gmp"));
  EXPECT_EQ(ReadAll(Dir + "mybest.old.gmp"), "the game of an older score");  // kept for the player
  Serve("hs/score3.php", "SEITE=3\r\nUpload=f\r\n");
  const std::string notSaved = SentWithout("the game of this score could not be saved as \"" + Dir + "mybest.gmp\"");
  for (const char* run : {"this run", "after a restart"}) {
    SCOPED_TRACE(run);
    Messages.clear();
    Pages.clear();
    std::remove((Root + "requests.log").c_str());
    EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::SentWithoutGame);
    EXPECT_EQ(Messages, std::vector<std::string>{notSaved});
    const std::vector<std::string> req = Requests();
    ASSERT_EQ(req.size(), 1u);  // the record, and no upload
    EXPECT_EQ(req[0].rfind("GET /hs/score3.php?cs=", 0), 0u);
    EXPECT_EQ(Pages, std::vector<std::string>{"http://" + Host() + "/hs/competitions.php?uid=&sid=3"});
    EXPECT_NE(GetLogText().find("* Info: Highscore sent without its game: the game of this score could not be saved"),
              std::string::npos);
    Restart();
  }
}

// The steps of a player whose folder was read-only while a new best game ended, then writable
// again: the older game stays at "mybest.gmp" (it could not be moved), the settings with the new
// score reach env.dat with the first save that can (here the publication's), and no run ever
// sends the older game. A later best game that is saved goes up, byte for byte.
TEST_F(Publish, AfterAReadOnlySpellTheOlderGameIsNeverUploadedInThisRunOrTheNext) {
  const std::string user = Dir + "user/";
  ForceDirectories(user);
  UserDataDir = user;
  const std::string older = "the game of the score 3220", newer = "the game of the score 3770";
  WriteAll(user + "mybest.gmp", older);
  WriteAll(user + "last.gmp", newer);
  GameEnvironment.Highscores[0].Score = 3220;
  SetCurrentBestGame(TBestGame::Of(older));
  SaveSettings();
  std::string why;
  auto readOnly = TScopedMount::ReadOnly(user, why);
  if (!readOnly) GTEST_SKIP() << why;
  GameEnvironment.Highscores[0].Score = 3770;  // as the new best game's end does
  CopyBestReplay(user + "last.gmp", user + "mybest.gmp");
  SaveSettings();
  EXPECT_EQ(ReadAll(user + "mybest.gmp"), older);
  EXPECT_NE(GetLogText().find("* Warning: The best game of the older score could not be moved or deleted"),
            std::string::npos);
  Serve("hs/score3.php", "SEITE=3\r\nID=u-1\r\nUpload=f\r\n");
  const std::vector<std::string> told{
      SentWithout("the game of this score could not be saved as \"" + user + "mybest.gmp\"")};
  EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::SentWithoutGame);
  EXPECT_EQ(Messages, told);
  TGameEnvironment onDisk;
  ASSERT_TRUE(LoadEnvironmentFile(user + "env.dat", onDisk));
  EXPECT_EQ(onDisk.Highscores[0].Score, 3220);  // the folder took no save
  readOnly.reset();
  Messages.clear();
  // The attempt saves the settings before its box: a player who leaves the box open, or ends
  // the program from it, has them on disk.
  TGameEnvironment whenTold;
  Ui.Message = [&](const std::string& text) {
    Messages.push_back(text);
    EXPECT_TRUE(LoadEnvironmentFile(user + "env.dat", whenTold));
  };
  EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::SentWithoutGame);
  EXPECT_EQ(Messages, told);
  EXPECT_EQ(whenTold.Highscores[0].Score, 3770);
  EXPECT_EQ(whenTold.UserID, "u-1");
  EXPECT_EQ(whenTold.BestGame.Kind, TBestGame::NotSaved);
  Restart();
  ASSERT_EQ(GameEnvironment.Highscores[0].Score, 3770);
  Messages.clear();
  EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::SentWithoutGame);
  EXPECT_EQ(Messages, told);
  EXPECT_EQ(ReadAll(user + "mybest.gmp"), older);
  EXPECT_TRUE(Uploads().empty());
  EXPECT_EQ(Requests().size(), 3u);  // three records

  // The next best game is saved: it is the one that goes up, in this run and the next.
  const std::string best = "the game of the score 4100";
  WriteAll(user + "last.gmp", best);
  GameEnvironment.Highscores[0].Score = 4100;
  CopyBestReplay(user + "last.gmp", user + "mybest.gmp");
  SaveSettings();
  Restart();
  Messages.clear();
  EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::Published);
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(Uploads(), std::vector<std::string>{BuildUploadBody("f", best)});
}

// After a restart the replay goes up only when env.dat names it as the best score's game. A
// file of an older version names none, and nothing binds its score to mybest.gmp: no game goes up.
TEST_F(Publish, AfterARestartOnlyTheGameEnvDatNamesGoesUp) {
  const std::string game = "the best game", other = "another game";
  const std::string missing = "Cannot open file \"" + Dir + "mybest.gmp\". No such file or directory";
  struct Case {
    const char* name;
    TBestGame named;
    const char* mybest;  // nullptr: no file
    std::string why;     // "": uploaded
  } cases[] = {
      {"the named game", TBestGame::Of(game), game.c_str(), ""},
      {"another game", TBestGame::Of(game), other.c_str(),
       "\"" + Dir + "mybest.gmp\" holds the game of another score"},
      {"the named game missing", TBestGame::Of(game), nullptr, missing},
      {"no game saved", TBestGame{TBestGame::NotSaved}, game.c_str(),
       "the game of this score could not be saved as \"" + Dir + "mybest.gmp\""},
      {"older env.dat", TBestGame{}, other.c_str(), "no game is known to belong to this score"},
      {"older env.dat, no game", TBestGame{}, nullptr, "no game is known to belong to this score"},
  };
  Serve("hs/score3.php", "SEITE=3\r\nUpload=f\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.named.Kind == TBestGame::Unknown) {
      // as an older version wrote it: the record alone
      WriteAll(Dir + "env.dat", EncipherBytes(kEnvironmentKey, EnvironmentPlainContent(GameEnvironment).substr(0, 2325)));
    } else {
      SaveEnvDat(GameEnvironment, c.named);
    }
    DeleteFile(Dir + "mybest.gmp");
    if (c.mybest) WriteAll(Dir + "mybest.gmp", c.mybest);
    ForgetRequests();
    Restart();
    EXPECT_EQ(CurrentBestGame(), c.named);
    if (c.why.empty()) {
      EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::Published);
      EXPECT_TRUE(Messages.empty());
      EXPECT_EQ(Uploads(), std::vector<std::string>{BuildUploadBody("f", c.mybest)});
    } else {
      EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::SentWithoutGame);
      EXPECT_EQ(Messages, std::vector<std::string>{SentWithout(c.why)});
      EXPECT_TRUE(Uploads().empty());
      EXPECT_EQ(Requests().size(), 1u);
    }
  }
}

// Every single-byte change of env.dat (three values at each position, the record and its
// scores included) and every cut, beside the best game that it names, through the start and the
// publication: after the restart the file is damage, kept and logged, and no game counts as the
// best score's. No game ever goes up for a changed file, and none changes silently. (Both kinds
// of trailer meet the same table at the load in the settings' own tests.)
class DamagedEnvDat : public Publish {
protected:
  const std::string Best = "the game of the best score";
  // The file as the program writes it for a score of 900 by "Zed", naming Best as its game.
  std::string Good() { return SaveEnvDat(GameEnvironment, TBestGame::Of(Best)); }
  // Runs the table; `minSent` of them at least reach the server with their record.
  void Check(const std::vector<std::pair<std::string, std::string>>& files, int minSent) {
    Serve("hs/score3.php", "SEITE=3\r\nUpload=f\r\n");
    int sentWithoutGame = 0, changedScores = 0;
    for (const auto& [what, bytes] : files) {
      SCOPED_TRACE(what);
      for (int n = 1; n <= kDamagedCopies; ++n) DeleteFile(Dir + DamagedCopyName(n));
      WriteAll(Dir + "env.dat", bytes);
      WriteAll(Dir + "mybest.gmp", Best);
      WriteAll(Dir + "qv.log", "");
      ForgetRequests();
      Restart();
      if (GameEnvironment.Highscores[0].Score != 900 && GameEnvironment.Highscores[0].Score != kEmptyHighscore)
        ++changedScores;
      EXPECT_EQ(CurrentBestGame(), TBestGame{TBestGame::NotSaved});
      EXPECT_TRUE(ReadAll(Dir + DamagedCopyName(1)) == bytes);
      EXPECT_NE(GetLogText().find("* Warning: Damaged environment file kept as " + DamagedCopyName(1)),
                std::string::npos)
          << GetLogText();
      // A record that does not decipher gives the defaults: no alias, nothing sent. A damaged
      // host may send nothing either.
      const TPublishResult result = PublishHighscore(false, Ui);
      EXPECT_NE(result, TPublishResult::Published);
      if (result == TPublishResult::SentWithoutGame) ++sentWithoutGame;
      EXPECT_TRUE(Uploads().empty());
      if (HasFailure()) return;
    }
    EXPECT_GE(sentWithoutGame, minSent);  // the table reaches the publication
    Changed = changedScores;
  }
  // Each byte from `from` to `to` of the file changed by three values.
  void CheckBytes(size_t from, size_t to) {
    const std::string good = Good();
    ASSERT_EQ(good.size(), 2344u);
    std::vector<std::pair<std::string, std::string>> files;  // what, bytes
    for (size_t at = from; at < to; ++at)
      for (int x : {0x01, 0x80, 0xFF}) {
        std::string f = good;
        f[at] = static_cast<char>(f[at] ^ x);
        files.emplace_back("byte " + std::to_string(at) + " ^ " + std::to_string(x), f);
      }
    Check(files, static_cast<int>(to - from));
  }
  int Changed = 0;
};

// The changed bytes in parts of the file, each a test of its own so that no one test runs for
// minutes: the settings, scores and player's data; the best game's statistics; the hosts and the
// trailer.
class DamagedEnvDatBytes : public DamagedEnvDat, public ::testing::WithParamInterface<std::pair<size_t, size_t>> {};
TEST_P(DamagedEnvDatBytes, AnyChangedByteUploadsNoGame) {
  CheckBytes(GetParam().first, GetParam().second);
  // Damage that changed the best score is among them (byte 481 lies in the scores).
  if (GetParam().first == 400) {
    EXPECT_GT(Changed, 0);
  }
}
INSTANTIATE_TEST_SUITE_P(Parts, DamagedEnvDatBytes,
                         ::testing::Values(std::pair<size_t, size_t>{0, 200}, std::pair<size_t, size_t>{200, 400},
                                           std::pair<size_t, size_t>{400, 600}, std::pair<size_t, size_t>{600, 800},
                                           std::pair<size_t, size_t>{800, 1000}, std::pair<size_t, size_t>{1000, 1200},
                                           std::pair<size_t, size_t>{1200, 1400}, std::pair<size_t, size_t>{1400, 1600},
                                           std::pair<size_t, size_t>{1600, 1800}, std::pair<size_t, size_t>{1800, 2000},
                                           std::pair<size_t, size_t>{2000, 2200}, std::pair<size_t, size_t>{2200, 2344}),
                         [](const auto& info) {
                           return "Bytes" + std::to_string(info.param.first) + "To" + std::to_string(info.param.second);
                         });

TEST_F(DamagedEnvDat, AnyCutUploadsNoGame) {
  const std::string good = Good();
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t cut = 1; cut < good.size(); ++cut)
    files.emplace_back("cut by " + std::to_string(cut), good.substr(0, good.size() - cut));
  Check(files, 8);  // a cut of the last block keeps the whole record
}

// "Sent without its game" is a publication: the dialog closes and the ranking page opens, and
// the player is told that the game could not follow. A second click cannot send the score again.
TEST_F(Publish, TheDialogClosesAfterTheScoreWentWithoutItsGame) {
  NeedApplication();
  Serve("hs/score3.php", "SEITE=8\r\nID=u-2\r\nUpload=f\r\n");
  SetCurrentBestGame(TBestGame{TBestGame::NotSaved});
  WriteAll(Dir + "mybest.gmp", "the game of an older score");
  TfrmHighscorePublish form(Ui);
  form.FormShow();
  form.btnPublishClick();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(Messages, std::vector<std::string>{SentWithout("the game of this score could not be saved as \"" + Dir +
                                                           "mybest.gmp\"")});
  EXPECT_EQ(Pages, std::vector<std::string>{"http://" + Host() + "/hs/competitions.php?uid=u-2&sid=8"});
  EXPECT_TRUE(Uploads().empty());
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(Publish, BlankAliasOrOfflineSendsNothing) {
  GameEnvironment.Alias = "   ";
  EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::NoAlias);
  EXPECT_EQ(Messages, std::vector<std::string>{"Please enter a name before you upload your score."});
  GameEnvironment.Alias = "Zed";
  Messages.clear();
  ConnectionTestHook = [] { return false; };
  EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::Failed);
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0], "Unable to connect to the internet");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Publish, DialogCopiesTheSettingsBothWays) {
  NeedApplication();
  GameEnvironment.City = "Bern";
  GameEnvironment.Country = 0;
  GameEnvironment.Sex = 1;
  GameEnvironment.Comment = "stored";
  TfrmHighscorePublish form(Ui);
  form.FormShow();
  EXPECT_EQ(form.cbxCountry->count(), 243);
  EXPECT_EQ(form.cbxCountry->currentText().toStdString(), "Switzerland");
  EXPECT_TRUE(form.rbtnMale->isChecked());
  EXPECT_TRUE(form.Edit5->text().isEmpty());
  form.edtAlias->setText("A-very-long-alias-x");
  form.rbtnFemale->setChecked(true);
  form.FormToSettings();
  EXPECT_EQ(GameEnvironment.Alias, "A-very-long-ali");
  EXPECT_EQ(GameEnvironment.Country, 207);
  EXPECT_EQ(GameEnvironment.Sex, 2);
  EXPECT_EQ(GameEnvironment.Comment, "");
}

}  // namespace

namespace {

// The wait window's kind of runner: the request on a thread of its own, its failure rethrown.
TEST_F(Publish, RequestsCanRunOnAWorkerThread) {
  int runs = 0;
  Ui.RunRequest = [&](const std::function<void()>& request) {
    ++runs;
    std::exception_ptr failure;
    std::thread worker([&] {
      try {
        request();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
  };
  Serve("hs/score3.php", "SEITE=3\r\nUpload=f\r\n");
  SaveBestGame("best");
  EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::Published);
  EXPECT_EQ(runs, 2);
  ServeStatus("hs/score3.php", 503);
  EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::Failed);
  EXPECT_EQ(runs, 3);
  ASSERT_EQ(Messages.size(), 1u);
}

}  // namespace

namespace {

// The server's side of the scrambled record: percent escapes undone, then each 64-byte block
// put back in order by the permutation spelt before it.
std::string Unscramble(const std::string& field) {
  std::string raw;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '%' && i + 2 < field.size()) {
      raw += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      raw += field[i];
    }
  }
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
  std::string text;
  for (size_t k = 0; k + 128 <= raw.size(); k += 128)
    for (size_t i = 0; i < 64; ++i) text += raw[k + 64 + alphabet.find(raw[k + i])];
  return text;
}

// The comment field of the record the server got last.
std::string SentComment(const std::vector<std::string>& requests) {
  for (auto r = requests.rbegin(); r != requests.rend(); ++r) {
    const std::string prefix = "GET /hs/score3.php?cs=";
    if (r->rfind(prefix, 0) != 0) continue;
    const std::vector<std::string> f = Fields(Unscramble(r->substr(prefix.size())));
    return f.size() > 10 ? f[10] : "(no comment field)";
  }
  return "(no record sent)";
}

// The comment keeps its line breaks, but a tab goes like the other control characters: pasted
// into the dialog, and in an env.dat written before that rule.
TEST_F(Publish, TheCommentLosesItsTabsWhenPastedAndWhenLoaded) {
  NeedApplication();
  Serve("hs/score3.php", "SEITE=5\r\n");

  TfrmHighscorePublish form(Ui);
  form.FormShow();
  QApplication::clipboard()->setText(QString::fromUtf8("n\xc3\xa4h\tund\tfern"));
  form.Edit5->paste();
  ASSERT_TRUE(form.Edit5->text().contains('\t'));  // the edit holds what was pasted
  QPushButton* publish = nullptr;
  for (QPushButton* b : form.findChildren<QPushButton*>())
    if (b->text() == "Publish") publish = b;
  ASSERT_NE(publish, nullptr);
  publish->click();
  EXPECT_EQ(Pages.size(), 1u);
  EXPECT_EQ(GameEnvironment.Comment, "n\xe4hundfern");
  EXPECT_EQ(SentComment(Requests()), "n\xe4hundfern");
  TGameEnvironment saved;
  ASSERT_TRUE(LoadEnvironmentFile(Dir + "env.dat", saved));
  EXPECT_EQ(saved.Comment, "n\xe4hundfern");

  // An older file with tabs in the comment: they go on loading, the line break stays.
  TGameEnvironment older = GameEnvironment;
  older.Comment = "a\tb\r\nc\t";
  std::string error;
  ASSERT_TRUE(SaveEnvironmentFile(Dir + "env.dat", older, error)) << error;
  LoadSettings();
  EXPECT_EQ(GameEnvironment.Comment, "ab\r\nc");
  EXPECT_FALSE(FileExists(Dir + "env.dat.damaged"));  // losing a tab is no damage
  EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::Published);
  EXPECT_EQ(SentComment(Requests()), "ab\r\nc");
}

}  // namespace
