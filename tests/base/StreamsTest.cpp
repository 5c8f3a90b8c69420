#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "base/Classes.h"
#include "base/Random.h"
#include "base/Resources.h"
#include "base/Streams.h"
#include "base/SysUtils.h"
#include "base/Win1252.h"
#include "base/PasMath.h"
#include "support/TestSupport.h"

TEST(Streams, MemoryStreamSeekOriginsReadWriteAndLittleEndian) {
  TMemoryStream m;
  m.WriteU32(0x11223344);
  m.WriteU16(0xABCD);
  m.WriteF32(1.5f);
  EXPECT_EQ(m.GetSize(), 10);
  EXPECT_EQ(m.Memory()[0], 0x44);
  EXPECT_EQ(m.Seek(-4, soFromEnd), 6);
  EXPECT_FLOAT_EQ(m.ReadF32(), 1.5f);
  m.Seek(4, soFromBeginning);
  EXPECT_EQ(m.Seek(1, soFromCurrent), 5);
  EXPECT_EQ(m.ReadU8(), 0xAB);
  m.SetPosition(0);
  EXPECT_EQ(m.ReadU32(), 0x11223344u);
  // A short read returns what is there; ReadBuffer insists and raises.
  m.SetPosition(8);
  char buf[4];
  EXPECT_EQ(m.Read(buf, 4), 2);
  m.SetPosition(8);
  EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);
  // Writing past the end after a seek grows the stream.
  m.Seek(12, soFromBeginning);
  m.WriteU8(7);
  EXPECT_EQ(m.GetSize(), 13);
}

TEST(Streams, CopyFromWholeSourceAndCount) {
  TStringStream src("abcdefgh");
  src.SetPosition(5);
  TMemoryStream dst;
  EXPECT_EQ(dst.CopyFrom(src, 0), 8);  // 0 copies everything from the start
  src.SetPosition(2);
  EXPECT_EQ(dst.CopyFrom(src, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.Memory()), 11), "abcdefghcde");
  src.SetPosition(6);
  EXPECT_THROW(dst.CopyFrom(src, 5), EReadError);
}

TEST(Streams, FileStreamModesAndErrors) {
  std::string dir = TestDir();
  EXPECT_THROW(TFileStream(dir + "missing.bin", fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(dir + "no/such/dir.bin", fmCreate), EFCreateError);
  {
    TFileStream f(dir + "a.bin", fmCreate);
    f.WriteString("hello world");
    f.SetSize(5);
  }
  TFileStream f(dir + "a.bin", fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(f.GetSize(), 5);
  EXPECT_EQ(f.ReadString(5), "hello");
  EXPECT_THROW(f.ReadString(1), EReadError);
  EXPECT_THROW(TFileStream(dir, fmOpenRead), EFOpenError);  // a folder is no file
}

TEST(Streams, AtomicSaveKeepsOldFileWhenItFails) {
  std::string dir = TestDir();
  ASSERT_TRUE(SaveFileAtomically(dir + "s.dat", std::string("first")));
  ASSERT_TRUE(SaveFileAtomically(dir + "s.dat", std::string("second")));
  EXPECT_EQ(ReadAll(dir + "s.dat"), "second");
  // The target is a folder: the rename fails, nothing is left behind.
  ForceDirectories(dir + "d.dat");
  EXPECT_FALSE(SaveFileAtomically(dir + "d.dat", std::string("x")));
  EXPECT_TRUE(DirectoryExists(dir + "d.dat"));
  TMemoryStream m;
  m.WriteString("third");
  m.SaveToFile(dir + "s.dat");
  EXPECT_EQ(ReadAll(dir + "s.dat"), "third");
}

TEST(Resources, LookupIgnoresCaseAndExtension) {
  TResourceData r;
  ASSERT_TRUE(FindResourceData("test", "Hello.txt", r));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Data), r.Size), ReadAll(KT_SOURCE_DIR "/resources/test/hello.txt"));
  ASSERT_TRUE(FindResourceData("TEST", "HELLO", r));
  TResourceStream s("hello.other", "Test");
  EXPECT_EQ(s.GetSize(), static_cast<int64_t>(r.Size));
  EXPECT_THROW(s.WriteU8(1), EStreamError);
  EXPECT_THROW(TResourceStream("nothere", "TEST"), EResNotFound);
  EXPECT_FALSE(FindResourceData("GFX", "hello", r));
}

TEST(StringList, CrLfTextValuesAndMixedLineEnds) {
  TStringList l;
  l.SetText("a=1\r\nb=2\nc\rd");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Text(), "a=1\r\nb=2\r\nc\r\nd\r\n");
  EXPECT_EQ(l.Value("B"), "2");
  EXPECT_EQ(l.Value("x"), "");
  l.SetValue("a", "9");
  EXPECT_EQ(l[0], "a=9");
  EXPECT_THROW(l[4], EListError);
  std::string dir = TestDir();
  l.SaveToFile(dir + "l.txt");
  TStringList m;
  m.LoadFromFile(dir + "l.txt");
  EXPECT_EQ(m.Strings, l.Strings);
  EXPECT_THROW(m.LoadFromFile(dir + "none.txt"), EFOpenError);
}

// A write into a full pipe is cut short or interrupted by signals again and again: WriteAll still
// hands every byte over, in order.
TEST(Streams, WriteAllGoesOnAfterShortAndInterruptedWrites) {
  struct sigaction onSignal {}, old {};
  onSignal.sa_handler = [](int) {};
  sigemptyset(&onSignal.sa_mask);  // no SA_RESTART: a blocked write returns early
  ASSERT_EQ(sigaction(SIGUSR1, &onSignal, &old), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  const pthread_t writer = pthread_self();
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
      pthread_kill(writer, SIGUSR1);
    }
  });
  EXPECT_EQ(WriteAll(fds[1], bytes.data(), bytes.size()), bytes.size());
  close(fds[1]);
  reader.join();
  close(fds[0]);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(got == bytes);
}

TEST(Random, LcgStepsAndRange) {
  RandSeed = 0;
  EXPECT_EQ(Random(100), 0u);  // seed 1: (1 * 100) >> 32
  EXPECT_EQ(RandSeed, 1u);
  EXPECT_EQ(Random(0x80000000u), (uint32_t)((uint64_t(134775814u) * 0x80000000u) >> 32));
  RandSeed = 0xFFFFFFFFu;
  Random(10);
  EXPECT_EQ(RandSeed, 0xFFFFFFFFu * 134775813u + 1u);
  RandSeed = 12345;
  double f = RandomFloat();
  EXPECT_DOUBLE_EQ(f, (12345u * 134775813u + 1u) / 4294967296.0);
}

TEST(SysUtils, TextAndNumberHelpers) {
  EXPECT_EQ(IntToHex(0x81060001u, 8), "81060001");
  EXPECT_EQ(IntToHex(0xAB, 1), "AB");
  EXPECT_EQ(StrToIntDef("$1F", 0), 31);
  EXPECT_EQ(StrToIntDef(" -12 ", 0), -12);
  EXPECT_EQ(StrToIntDef("12x", 7), 7);
  EXPECT_EQ(StrToIntDef("99999999999999999999", 7), 7);
  EXPECT_TRUE(SameText("Begin", "bEGIN"));
  EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
  EXPECT_EQ(ChangeFileExt("/a/b.c/d.lvl", ".scn"), "/a/b.c/d.scn");
  EXPECT_EQ(PasRound(2.5), 2);
  EXPECT_EQ(PasRound(3.5), 4);
  EXPECT_EQ(PasRound(-2.5), -2);
  EXPECT_EQ(PasTrunc(-2.7), -2);
}

TEST(Win1252, RoundTripAndUnmappable) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?");  // a CJK character has no byte
  EXPECT_EQ(Utf8ToCp1252("\xC3"), "?");           // truncated sequence
}

// The log's text back to Windows-1252 for the error lookup: every Windows-1252 text comes back
// as it went into the log (each byte alone, and all of them in a row), stray bytes stay as they
// are, and a character that has no byte becomes the one asked for.
TEST(Win1252, TheLogsTextBackToWindows1252) {
  std::string all;
  for (int c = 1; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(AnyTextToCp1252(AnyTextToUtf8(one), '#'), one) << c;
    all += one;
  }
  EXPECT_EQ(AnyTextToCp1252(AnyTextToUtf8(all), '#'), all);
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC \xC5\xA0\xC5\xBE \xC5\xB8", "Gr\xF6\xDF" "e \x80 \x8A\x9E \x9F"},
      {"x\xE4\xB8\xAD" "y \xF0\x9F\x98\x80", "x#y #"},                   // no byte: one each
      {"mixed \xC3\xA9 and \xE9 cut \xE2\x82", "mixed \xE9 and \xE9 cut \xE2\x82"},  // stray bytes kept
      {"C1 \xC2\x81", "C1 \x81"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnyTextToCp1252(c.text, '#'), c.bytes) << c.text;
}
