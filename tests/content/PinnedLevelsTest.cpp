// The shipped levels and the replays made on them are pinned by their SHA-256 digests (as
// `sha256sum` prints them). A replay is a player's input fed into a level again, so a changed
// level plays every older replay of it otherwise: the players' last and best games and the
// world's best on the server. A level therefore changes only on purpose: this test then fails
// and prints the new row for the table below, which goes in with the reason in the commit
// message. The demo and the winning replays are remade with the levels
// (`cmake --build build --target demo`) and pinned beside them.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>

#include <map>
#include <string>

#include "ContentSupport.h"
#include "support/TestSupport.h"

namespace {

struct PinnedFile {
  const char* Path;  // in the source tree
  const char* Sha256;
};

const PinnedFile kPinned[] = {
    {"resources/lvl/1.lvl", "24bf7f33fc59da77587b47f1fd53283f3ea902e7cfaa51fb710451ab0a58cbd2"},
    {"resources/lvl/2.lvl", "ee4c1efa64b02d008e60898869216a6b0ec5dea7d435d62edbcb6911722dca80"},
    {"resources/lvl/3.lvl", "92dd6d4e51ffa285143097139020055015db748b34d62dd8934cbd6616ab441e"},
    {"resources/lvl/4.lvl", "128bea649e6acb4c68b54f9c891825728b4be181cebaac6e1ba54a325115cda6"},
    {"resources/lvl/5.lvl", "14bd927d0213d4cc0f4e1ce01bee66ea8be354721e54550fc3bf95ed17f3dfe6"},
    {"resources/lvl/6.lvl", "6eab8c2f746f2be6b23798d0d0c7c26bb0d9ca5cf88f73132155590aca2d58e6"},
    {"resources/lvl/7.lvl", "0f4f721494b7ef53f72f391fda195b7f8b17841284c27c9ca38d0357d6f50bd8"},
    {"resources/lvl/8.lvl", "2d207ff880b80bbc6d1c416b33bc1ebeb27099c261476fcbafc99750946f1416"},
    {"resources/lvl/9.lvl", "b0e3189016992d11dcd579c02074985d32fe72cd41bd697cda9342f5e977c341"},
    {"resources/lvl/10.lvl", "dfd9178e725e980a8f6ed4aa2cf9b02673f85b4b0ca4d950739f9e88c9926f1c"},
    {"resources/lvl/demo.gmp", "895d3d35da550c5580d5a825a23b77bc7c8194c03f8a098c025ef8a3021dae3f"},
    {"tests/fixtures/replays/wins.gmp", "886a32be53e4574849a74f9ece086e22abf727c6e5d314a284a2f9e284ba7732"},
};

std::string Sha256(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

std::string Row(const std::string& path, const std::string& digest) {
  return "    {\"" + path + "\", \"" + digest + "\"},";
}

const char* const kHowToUpdate =
    "Every replay recorded on the old file now plays otherwise (last and best games, the world's best). "
    "If the change is meant, put this row in kPinned of tests/content/PinnedLevelsTest.cpp and give the "
    "reason in the commit message:\n";

}  // namespace

TEST(PinnedLevels, TheShippedLevelsAndTheirReplaysAreTheOnesPinned) {
  const std::string root = std::string(KT_SOURCE_DIR) + "/";
  std::map<std::string, std::string> pinned;
  for (const PinnedFile& f : kPinned) pinned[f.Path] = f.Sha256;
  // every level that ships has a row
  const QStringList levels = QDir(QString::fromStdString(root + "resources/lvl")).entryList({"*.lvl"}, QDir::Files);
  EXPECT_GE(levels.size(), 10);
  for (const QString& name : levels) {
    const std::string path = "resources/lvl/" + name.toStdString();
    if (!pinned.count(path))
      ADD_FAILURE() << path << " ships but is not pinned. " << kHowToUpdate << Row(path, Sha256(ReadAll(root + path)));
  }
  for (const PinnedFile& f : kPinned) {
    SCOPED_TRACE(f.Path);
    const std::string bytes = ReadAll(root + f.Path);
    if (bytes.empty()) {
      ADD_FAILURE() << f.Path << " is pinned but missing: drop its row from kPinned, with the reason in the commit "
                    << "message.";
      continue;
    }
    const std::string digest = Sha256(bytes);
    EXPECT_EQ(digest, f.Sha256) << f.Path << " has changed: its SHA-256 is now " << digest << ". " << kHowToUpdate
                                << Row(f.Path, digest);
  }
}

// The program plays the levels and the demo it embeds: the very files pinned above.
TEST(PinnedLevels, TheProgramEmbedsThePinnedFiles) {
  const std::string root = std::string(KT_SOURCE_DIR) + "/resources/lvl/";
  for (const std::string name : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "demo"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> embedded = content::Resource("LVL", name);
    const std::string file = ReadAll(root + name + (name == "demo" ? ".gmp" : ".lvl"));
    EXPECT_EQ(std::string(embedded.begin(), embedded.end()), file) << "rebuild: the program embeds an older file";
  }
}
