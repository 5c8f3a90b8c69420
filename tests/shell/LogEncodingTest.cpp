// The server's Windows-1252 text on its way through the UTF-8 trace log to each of the log's
// readers, through the program's own wiring: the error lookup with a Windows-1252 list, the
// report dialog and the report mail, read back by Python's email package.
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <cstdio>
#include <cstdlib>

#include "OnlineTestSupport.h"
#include "TestApp.h"
#include "UiDriver.h"
#include "shell/ErrorSolutions.h"
#include "shell/HighscorePublish.h"
#include "shell/MenuServices.h"
#include "base/Win1252.h"

namespace {

class LogEncoding : public OnlineTest {
protected:
  void SetUp() override {
    EnsureApp();
    OnlineTest::SetUp();
  }
  // The score server answers with `reply` and no page: the publication fails and logs the reply,
  // as it does with any such answer.
  void LogScoreReply(const std::string& reply) {
    GameEnvironment.Alias = "Zed";
    GameEnvironment.Highscores[0].Score = 900;
    Serve("hs/score3.php", reply + "\r\n");
    ASSERT_EQ(PublishHighscore(false, Ui), TPublishResult::Failed);
    Messages.clear();
  }
  // An error in the log, then the lookup against the errors list `list`: the pages it opened.
  std::vector<std::string> LookUp(const std::string& list) {
    Log("Boom", ltError);
    Serve("int/errors.txt", list);
    Questions.clear();
    Pages.clear();
    Answers = {true, false};
    bool armed = true;
    TErrorSolutions solutions;
    solutions.LookUpErrorSolution(armed, true, Ui);
    return Pages;
  }
};

// Each leaf part of a stored mail as Python's email package reads it (tools/testservers/
// mail_parts.py): type, charset, file name, and the content decoded by the declared charset.
struct TMailPart {
  std::string Type, Charset, FileName, Content;
};
std::vector<TMailPart> MailParts(const std::string& file) {
  const std::string command = "python3 " KT_SOURCE_DIR "/tools/testservers/mail_parts.py '" + file + "'";
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << "the mail's parts could not be read as they declare themselves";
  std::vector<TMailPart> parts;
  for (size_t at = 0; at < out.size();) {
    const size_t eol = out.find('\n', at);
    if (eol == std::string::npos) break;
    std::vector<std::string> fields;
    for (size_t f = at; f <= eol;) {
      const size_t tab = std::min(out.find('\t', f), eol);
      fields.push_back(out.substr(f, tab - f));
      f = tab + 1;
    }
    if (fields.size() != 4) break;
    const size_t length = std::stoul(fields[3]);
    parts.push_back({fields[0], fields[1], fields[2], out.substr(eol + 1, length)});
    at = eol + 1 + length + 1;
  }
  return parts;
}

std::string WithLf(std::string s) {
  for (size_t p; (p = s.find("\r\n")) != std::string::npos;) s.erase(p, 1);
  for (char& c : s)
    if (c == '\r') c = '\n';
  return s;
}

// A Windows-1252 list finds the server's Windows-1252 text once it is in the UTF-8 log, with case
// folded both ways for ASCII and for the code page's own letters (umlauts, and the S, OE, Z and Y
// pairs of its 0x80-0x9F row); a character stands for one character; and neither the log's UTF-8
// bytes nor a character that has no Windows-1252 byte can be named by the list's letters.
TEST_F(LogEncoding, AWindows1252ListFindsTheServersTextInTheLogInEitherCase) {
  struct Case {
    const char* reply;       // the server's text (Windows-1252, or UTF-8 from elsewhere)
    const char* expression;  // the list's (Windows-1252)
    bool found;
  } cases[] = {
      {"Datenbank f\xFCr Gr\xF6\xDF" "e gest\xF6rt", "F\xDCR GR\xD6\xDF" "E GEST\xD6RT", true},
      {"\xC4RGER MIT \x8A\x8C\x8E\x9F UND \xC9T\xC9", "\xE4rger mit \x9A\x9C\x9E\xFF und \xE9t\xE9", true},
      {"Gr\xF6\xDF" "e", "gr.\xDF" "e\\b", true},           // one "." for one letter
      {"Gr\xF6\xDF" "e", "gr[\xD6x]\xDF" "e", true},          // a class folds too
      {"Gr\xF6\xDF" "e", "gr\xF6sse", false},
      {"Gr\xF6\xDF" "e", "gr\xC3\xB6\xC3\x9F" "e", false},    // the log's own bytes are no letters of the list
      // UTF-8 from the system (a file name in a message): a character with no Windows-1252 byte
      {"x\xE4\xB8\xAD" "y", "x.y", true},
      {"x\xE4\xB8\xAD" "y", "x[?\\x3F\xE4\xB8\xAD]y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    WriteAll(Dir + "qv.log", "");
    if (Utf8ToCp1252(c.reply) == "x?y") Log(std::string("Cannot open file ") + c.reply, ltWarning);
    else LogScoreReply(c.reply);
    LookUp(std::string("first.htm,N,nothing like it\r\nfound.htm,N,") + c.expression + "\r\n");
    EXPECT_EQ(Pages.size(), c.found ? 1u : 0u) << GetLogText();
    if (c.found && !Pages.empty()) {
      EXPECT_EQ(Pages[0], "http://" + Host() + "/int/errors/found.htm");
    }
    EXPECT_EQ(GetLogText().find("Error searching for a solution"), std::string::npos);
  }
}

// The report dialog shows the server's text as it was sent, and the mail carries the same text,
// the description as typed (characters outside Windows-1252 too) and the last game: a parser
// decodes each part by the charset it declares.
TEST_F(LogEncoding, TheReportDialogAndItsMailShowTheServersTextAsSent) {
  const std::string sinkDir = Dir + "sink/";
  ForceDirectories(sinkDir);
  TTestServer sink("smtp_sink.py", {sinkDir});
  setenv("KESTRUNE_MAIL_SERVER", sink.HostPort().c_str(), 1);
  setenv("KESTRUNE_REPORT_ADDRESS", "reports@test.example", 1);
  WriteAll(Dir + "last.gmp", std::string("replay\x00\xFF\x80", 9));

  LogScoreReply("Datenbank f\xFCr Gr\xF6\xDF" "e gest\xF6rt \x80 5 \x93ok\x94");
  Log("Boom", ltError);
  const std::string shown = "Datenbank f\xC3\xBCr Gr\xC3\xB6\xC3\x9F" "e gest\xC3\xB6rt \xE2\x82\xAC 5 \xE2\x80\x9Cok\xE2\x80\x9D";
  const std::string log = GetLogText();
  ASSERT_NE(log.find(shown), std::string::npos) << log;

  TfrmErrorReportPublish form(log, nullptr, Ui);
  form.show();
  const QString text = form.memLogFile->toPlainText();
  EXPECT_TRUE(text.contains(QString::fromStdString(shown))) << text.toStdString();
  EXPECT_FALSE(text.contains(QString::fromUtf8("\xC3\x83"))) << "Ã: UTF-8 read as Windows-1252";
  EXPECT_EQ(WithLf(text.toStdString()), WithLf(log));

  const QString typed = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 it froze \xE2\x86\x92 twice\nat 5 \xE2\x82\xAC");
  form.Memo1->setPlainText(typed);
  form.edtEmail->setText("me@home.example");
  form.Button1Click();
  unsetenv("KESTRUNE_MAIL_SERVER");
  unsetenv("KESTRUNE_REPORT_ADDRESS");
  EXPECT_EQ(Messages, std::vector<std::string>{"Thanks for your help!"});

  ASSERT_TRUE(FileExists(sinkDir + "mail-1.eml"));
  const std::vector<TMailPart> parts = MailParts(sinkDir + "mail-1.eml");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].Type, "text/plain");
  EXPECT_EQ(parts[0].Charset, "utf-8");
  EXPECT_EQ(WithLf(parts[0].Content), WithLf(typed.toStdString() + "\r*****Log file *****\r" + log));
  EXPECT_EQ(parts[1].Type, "application/octet-stream");
  EXPECT_EQ(parts[1].FileName, "last.gmp");
  EXPECT_EQ(parts[1].Content, std::string("replay\x00\xFF\x80", 9));
}

// A Windows-1252 reply whose bytes also happen to read as UTF-8 (ß + the quote or the ellipsis)
// through the program's own request path: the log, the menu's box and the report mail hold it
// exactly, and an errors list line of the server's own words (Windows-1252) finds it, in either
// case. A stray byte of an older log is mailed as valid UTF-8 too.
TEST_F(LogEncoding, AWindows1252ReplyReachesTheLogTheBoxAndTheMailExactly) {
  const std::string reply = "Fehler: \x84" "Fu\xDF\x93 zu gro\xDF\x85 \xC4RGER 5\x80 Gr\xF6\xDF" "e";
  const std::string utf8 = "Fehler: \xE2\x80\x9E" "Fu\xC3\x9F\xE2\x80\x9C zu gro\xC3\x9F\xE2\x80\xA6 \xC3\x84RGER 5\xE2\x82\xAC "
                           "Gr\xC3\xB6\xC3\x9F" "e";
  const std::string sinkDir = Dir + "sink/";
  ForceDirectories(sinkDir);
  TTestServer sink("smtp_sink.py", {sinkDir});
  setenv("KESTRUNE_MAIL_SERVER", sink.HostPort().c_str(), 1);
  setenv("KESTRUNE_REPORT_ADDRESS", "reports@test.example", 1);

  WriteAll(Dir + "qv.log", "* Info: caf\xE9 of an older version\r\n");
  GameEnvironment.Alias = "Zed";
  GameEnvironment.Highscores[0].Score = 900;
  Serve("hs/score3.php", reply + "\r\n");
  QWidget owner;
  std::vector<QString> shown;
  {
    TUiDriver driver;
    driver.OnBox = [&shown](QMessageBox* box) { shown.push_back(box->text()); };
    EXPECT_EQ(PublishHighscore(false, MenuOnlineUI(&owner)), TPublishResult::Failed);
  }
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].toStdString(), "Could not publish Highscore. Scoremaster says: " + utf8);
  const std::string log = GetLogText();
  EXPECT_NE(log.find("* Info: Error publishing highscore: " + utf8 + "\r\n  " + utf8), std::string::npos)
      << log;

  TfrmErrorReportPublish form(log, nullptr, Ui);
  form.show();
  EXPECT_TRUE(form.memLogFile->toPlainText().contains(QString::fromStdString(utf8)));
  form.Memo1->setPlainText("it froze");
  form.Button1Click();
  unsetenv("KESTRUNE_MAIL_SERVER");
  unsetenv("KESTRUNE_REPORT_ADDRESS");
  const std::vector<TMailPart> parts = MailParts(sinkDir + "mail-1.eml");
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].Charset, "utf-8");
  EXPECT_NE(parts[0].Content.find(utf8), std::string::npos) << parts[0].Content;
  EXPECT_NE(parts[0].Content.find("caf\xC3\xA9 of an older version"), std::string::npos) << parts[0].Content;

  // the list's lines: the server's own words, and the same folded; the first must not match
  for (const std::string& words : {std::string("\x84" "Fu\xDF\x93 zu gro\xDF\x85"),
                                   std::string("\x84" "FU\xDF\x93 ZU GRO\xDF\x85 \xE4rger 5\x80 gr\xD6\xDF" "E")}) {
    SCOPED_TRACE(words);
    EXPECT_EQ(LookUp("next.htm,N,Fu\xDF\x94\r\nfound.htm,N," + words + "\r\nlast.htm,N,.\r\n"),
              std::vector<std::string>{"http://" + Host() + "/int/errors/found.htm"})
        << GetLogText();
  }
}

// The score server's Windows-1252 answer reaches the menu's box through the log's excerpt of
// it, and the box shows it as sent, beside the program's own Windows-1252 text.
TEST_F(LogEncoding, AServersTextInAMenuBoxShowsAsSent) {
  GameEnvironment.Alias = "Zed";
  GameEnvironment.Highscores[0].Score = 900;
  Serve("hs/score3.php", "Datenbank f\xFCr Gr\xF6\xDF" "e gest\xF6rt \x80 5\r\n");
  QWidget owner;
  TUiDriver driver;
  std::vector<QString> shown;
  driver.OnBox = [&shown](QMessageBox* box) { shown.push_back(box->text()); };
  EXPECT_EQ(PublishHighscore(false, MenuOnlineUI(&owner)), TPublishResult::Failed);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].toStdString(),
            "Could not publish Highscore. Scoremaster says: Datenbank f\xC3\xBCr Gr\xC3\xB6\xC3\x9F" "e gest\xC3\xB6rt "
            "\xE2\x82\xAC 5");
  shown.clear();
  ShowPlainMessageBox(&owner, TBoxKind::Information, "Gr\xF6\xDF" "e \x80");  // the program's own text
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].toStdString(), "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC");
}

}  // namespace
