#include "OnlineTestSupport.h"
#include "shell/ErrorSolutions.h"
#include "shell/HighscorePublish.h"

namespace {

class ServerTextInTheLog : public OnlineTest {};

// The game server's files are Windows-1252: an errors list's page names and a score reply reach
// the log through the program's own lookup and publication, and the whole log decodes as UTF-8,
// each of its lines whole.
TEST_F(ServerTextInTheLog, WindowsBytesOfAListAndAReplyReachTheLogAsUtf8) {
  LogBegin();
  LogPlain("1");  // a state trace left open across both
  LogPlain("2");
  Serve("int/errors.txt", "../f\xFCr-\x80.htm,N,Nowhere\r\n");
  Log("Gr\xC3\xB6\xC3\x9F" "e", ltError);
  Answers = {true, false};
  bool armed = true;
  TErrorSolutions solutions;
  solutions.LookUpErrorSolution(armed, true, Ui);
  GameEnvironment.Alias = "Zed";
  GameEnvironment.Highscores[0].Score = 900;
  Serve("hs/score3.php", "Datenbank f\xFCr Punkte gest\xF6rt \x93" "a\x94\r\nID=9\x07\r\n");
  EXPECT_EQ(PublishHighscore(false, Ui), TPublishResult::Failed);
  LogEnd();

  const std::string log = ReadAll(Dir + "qv.log");
  EXPECT_TRUE(DecodesAsUtf8(log)) << log;
  EXPECT_NE(log.find("leads out of its folder and is left out: ../f\xC3\xBCr-\xE2\x82\xAC.htm"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Datenbank f\xC3\xBCr Punkte gest\xC3\xB6rt \xE2\x80\x9C" "a\xE2\x80\x9D"), std::string::npos)
      << log;
  EXPECT_NE(log.find("ID=9\\x07"), std::string::npos) << log;  // shown, not a '?'
  // the reply keeps its own lines after the error line, not escaped breaks
  EXPECT_EQ(log.find("\\r\\n"), std::string::npos) << log;
  EXPECT_NE(log.find("gest\xC3\xB6rt \xE2\x80\x9C" "a\xE2\x80\x9D\r\n  ID=9"), std::string::npos) << log;
  EXPECT_EQ(log.find('?'), std::string::npos) << log;
  // Every line is one of the log's own kinds (an error marked as reported among them), or an
  // indented line of a text that had breaks.
  TStringList lines;
  lines.SetText(log);
  ASSERT_GE(lines.Count(), 4);
  EXPECT_EQ(lines[0], "<*** Begin ***>");
  EXPECT_EQ(lines[1], "! 12 !");
  EXPECT_EQ(lines[lines.Count() - 1], "<*** End ***>");
  for (const std::string& line : lines.Strings)
    EXPECT_TRUE(line.rfind("* ", 0) == 0 || line.rfind("> ", 0) == 0 || line.rfind("  ", 0) == 0 ||
                line.rfind("<*** ", 0) == 0 || line == "! 12 !")
        << line;
}

}  // namespace
