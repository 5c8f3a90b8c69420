#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <thread>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "RegexReference.h"
#include "shell/RegularExpressions.h"

using namespace std::string_literals;

namespace {

// Applies modifier letters ("im", "-s") on top of the engine defaults.
void ApplyModifiers(TRegularExpression& r, const std::string& mods) {
  uint32_t bits = r.Modifiers;
  ASSERT_TRUE(TRegularExpression::ParseModifiers(mods, bits)) << mods;
  r.Modifiers = bits;
}

struct MatchCase {
  std::string pattern;
  std::string mods;
  std::string subject;
  int pos;  // 1-based start of the match, 0 = no match
  int len;
};

struct ErrorCase {
  std::string pattern;
  std::string mods;
  int code;
  std::string message;
  int position;
};

// Node helpers for expected programs: opcode + little-endian next offset.
void Node(std::vector<uint8_t>& p, uint8_t op, int32_t next) {
  p.push_back(op);
  for (int k = 0; k < 4; ++k) p.push_back(static_cast<uint8_t>(static_cast<uint32_t>(next) >> (8 * k)));
}

std::vector<uint8_t> Compiled(const std::string& pattern, const std::string& mods = "") {
  TRegularExpression r;
  ApplyModifiers(r, mods);
  r.SetExpression(pattern);
  r.Compile();
  return r.Program();
}

}  // namespace

TEST(RegularExpression, MatchTable) {
  const std::string log = "* Info: start\r\n* Error: D3DERR_NOTAVAILABLE\r\n";
  const std::vector<MatchCase> cases = {
      {"abc", "", "xxabcxx", 3, 3},
      {"error", "i", "an ERROR here", 4, 5},
      {"error", "i", "Error", 1, 5},
      {"error", "", "ERROR", 0, 0},
      // line anchors with m: CR LF and LF both end lines, never between the CR and its LF
      {"^abc", "m", "x\r\nabc", 4, 3},
      {"^abc", "m", "x\nabc", 3, 3},
      {"^\n", "m", "\r\n", 0, 0},
      {"abc$", "m", "abc\r\nx", 1, 3},
      {"abc$", "m", "xabc", 2, 3},
      {"^b", "m", "\nb", 2, 1},  // line start at the second character: one character precedes
      {"^b", "m", "\r\nb", 3, 1},
      {"^\\* error: d3derr_\\w+$", "im", log, 16, 28},
      // without m, "^" and "$" are the ends of the whole subject only
      {"abc$", "", "abc\r\nx", 0, 0},
      {"abc$", "", "abc\r\n", 0, 0},
      {"^abc", "", "x\nabc", 0, 0},
      {"a.c", "-s", "a\nc", 0, 0},
      {"a.c", "-s", "a\r\nc", 0, 0},
      {"a.c", "-s", "abc", 1, 3},
      {"a.c", "", "a\nc", 1, 3},
      // the first-character set holds only "a"; the end of the subject is not tried
      {"a*", "", "bbb", 0, 0},
      {"a*", "", "bab", 2, 1},
      {"b", "", "a\0b"s, 0, 0},
      {"(a)\\1", "", "aa", 1, 2},
      {"(a)?b\\1", "", "b", 0, 0},
      {"(a)\\1", "i", "aA", 1, 2},
      {"\\bcat\\b", "", "a cat.", 3, 3},
      {"\\bcat\\b", "", "concatenate", 0, 0},
      {"\\Bcat\\B", "", "concatenate", 4, 3},
      {"a{2,3}", "", "aaaa", 1, 3},
      {"a{2,3}?", "", "aaaa", 1, 2},
      {"a{2,3}", "-g", "aaaa", 1, 2},
      {"a{2,3}?", "-g", "aaaa", 1, 2},
      {"a{2}", "", "a", 0, 0},
      {"1|\\D", "", "1", 1, 1},
      {"x|\\d+", "", "ab123", 3, 3},
      // a brace that is no quantifier is literal text
      {"a{,3}", "", "a{,3}", 1, 5},
      {"a{x}", "", "a{x}", 1, 4},
      {"a{2,x", "", "a{2,x", 1, 5},
      {"{2}", "", "x{2}", 2, 3},
      {"abc*", "", "abccc", 1, 5},
      {"abc*", "", "ab", 1, 2},
      {"(abc)*d", "", "abcabcd", 1, 7},
      {"(ab)+c", "", "xababc", 2, 5},
      {"(ab)?c", "", "abc", 1, 3},
      {"(ab)*?c", "", "ababc", 1, 5},
      {"(ab)+?", "", "abab", 1, 2},
      {"(a|ab)c", "", "abc", 1, 3},
      // classes
      {"[]a]+", "", "x]a]", 2, 3},
      {"[a-]+", "", "x-a-", 2, 3},
      {"[-a]+", "", "x-a", 2, 2},
      {"[a-c-e]+", "", "xa-ced", 2, 4},
      {"[a-\\d]+", "", "xa-5d", 2, 3},
      {"[a-c]+", "i", "xAbC", 2, 3},
      {"[^a-c]+", "i", "AbCdE", 4, 2},
      {"[\\]\\-]+", "", "a]-b", 2, 2},
      {"[\\t]", "", "a\tb", 2, 1},
      {"\\w+", "", "  ab_1 ", 3, 4},
      {"\\W+", "", "ab .c", 3, 2},
      {"\\s+", "", "a \t\r\nb", 2, 4},
      {"\\S+", "", "  ab ", 3, 2},
      {"\\d\\D", "", "a1b", 2, 2},
      {"[\\d]+", "", "ab12", 3, 2},
      {"[\\D]", "", "12D", 3, 1},
      // in-line modifiers last to the end of their group
      {"(a(?i)b)c", "", "aBc", 1, 3},
      {"(a(?i)b)c", "", "aBC", 0, 0},
      {"(?i-s)a.c", "", "A\nC", 0, 0},
      {"(?i-s)a.c", "", "AXC", 1, 3},
      {"(?#note)ab", "", "xab", 2, 2},
      // escapes
      {"\\x41\\x{41}", "", "AA", 1, 2},
      {"\\x{}", "", "a", 0, 0},
      {"\\t\\n\\r\\f\\a\\e", "", "\t\n\r\f\a\x1b", 1, 6},
      {"a\\.b", "", "axb a.b", 5, 3},
      {"\\Aab", "", "abab", 1, 2},
      {"ab\\Z", "", "abab", 3, 2},
      // extended syntax
      {"a b # note\r\n c", "x", "abc", 1, 3},
      {"a\\ b", "x", "a b", 1, 3},
      // case table: Windows-1252 letters, not the locale's
      {"\xC9t\xE9", "i", "\xE9T\xC9", 1, 3},
      {"\x9A\x9C\x9E\xFF", "i", "\x8A\x8C\x8E\x9F", 1, 4},
      {"\xD7", "i", "\xF7", 0, 0},
      {"\xDF", "i", "SS", 0, 0},
      // letter ranges of the upper half with modifier r (the engine default)
      {"[\xE0-\xFF]", "", "\xB8", 1, 1},
      {"[\xE0-\xFF]", "-r", "\xB8", 0, 0},
      {"[\xC0-\xDF]", "", "\xA8", 1, 1},
      {"[\xE0-\xDF]+", "", "\xC0\xE0\xA8\xB8", 1, 4},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE("pattern \"" + c.pattern + "\" mods \"" + c.mods + "\"");
    TRegularExpression r;
    ApplyModifiers(r, c.mods);
    r.SetExpression(c.pattern);
    ASSERT_NO_THROW(r.Exec(c.subject));
    const bool matched = r.Exec(c.subject);
    EXPECT_EQ(matched, c.pos > 0);
    if (matched && c.pos > 0) {
      EXPECT_EQ(r.MatchPos(0), c.pos);
      EXPECT_EQ(r.MatchLen(0), c.len);
    }
  }
}

TEST(RegularExpression, GroupsHoldTheSuccessfulPath) {
  TRegularExpression r;
  r.SetExpression("(\\w+)@(\\w+)\\.(com|org)");
  ASSERT_TRUE(r.Exec("mail joe@example.org now"));
  EXPECT_EQ(r.Match(0), "joe@example.org");
  EXPECT_EQ(r.Match(1), "joe");
  EXPECT_EQ(r.Match(2), "example");
  EXPECT_EQ(r.Match(3), "org");
  EXPECT_EQ(r.MatchPos(3), 18);
  EXPECT_EQ(r.MatchPos(4), -1);
  // a group that took no part stays unset
  r.SetExpression("(a)|(b)");
  ASSERT_TRUE(r.Exec("b"));
  EXPECT_EQ(r.MatchPos(1), -1);
  EXPECT_EQ(r.Match(2), "b");
  // a failed search leaves no stale groups
  EXPECT_FALSE(r.Exec("c"));
  EXPECT_EQ(r.MatchPos(0), -1);
}

TEST(RegularExpression, ErrorTable) {
  const std::string comp = "TRegularExpression(comp): ";
  const std::vector<ErrorCase> cases = {
      {"a**", "", 107, "Nested *?+", 2},
      {"a+?*", "", 107, "Nested *?+", 3},
      {"(?i)*", "", 106, "*+ Operand Could Be Empty", 4},
      {"*a", "", 115, "?+*{ Follows Nothing", 1},
      {"a|?", "", 115, "?+*{ Follows Nothing", 3},
      {"a(b", "", 103, "ParseReg Unmatched ()", 3},
      {"a)b", "", 104, "ParseReg Unmatched ()", 1},
      {"(((((((((((((((a)))))))))))))))", "", 102, "ParseReg Too Many ()", 15},
      {"\\x{100}", "", 112, "Hex Code After \\x Is Too Big", 5},
      {"\\xG1", "", 108, "Bad Hex Digit", 2},
      {"\\x4G", "", 108, "Bad Hex Digit", 3},
      {"\\x", "", 111, "No Hex Code After \\x", 2},
      {"\\x4", "", 111, "No Hex Code After \\x", 3},
      {"\\x{41", "", 111, "No Hex Code After \\x", 5},
      {"(?:x)", "", 127, "Urecognized Modifier", 4},
      {"(?i", "", 127, "Urecognized Modifier", 3},
      {"(?#note", "", 125, "Unclosed (?#Comment)", 7},
      {"[z-a]", "", 109, "Invalid [] Range", 4},
      {"[\xE0-\xDF]", "-r", 109, "Invalid [] Range", 4},
      {"[abc", "", 113, "Unmatched []", 4},
      {"[a\\", "", 110, "Parse Atom Trailing \\", 3},
      {"[a-\\", "", 110, "Parse Atom Trailing \\", 4},
      {"a\\", "", 116, "Trailing \\", 2},
      {"a{123456789}", "", 122, "BRACES Argument Too Big", 11},
      {"a{3,2}", "", 124, "BRACE Min Param Greater then Max", 5},
      // operands that can match empty cannot be repeated without bound
      {"(a?)*", "", 106, "*+ Operand Could Be Empty", 4},
      {"(a{0})*", "", 106, "*+ Operand Could Be Empty", 6},
      {"(b{0,0})+", "", 106, "*+ Operand Could Be Empty", 8},
      {"((a{0,2})*)*", "", 106, "*+ Operand Could Be Empty", 11},
      {"(a*){2}", "", 106, "*+ Operand Could Be Empty", 4},
      {"(\\b)*", "", 106, "*+ Operand Could Be Empty", 4},
      {"(a|)*", "", 106, "*+ Operand Could Be Empty", 4},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE("pattern \"" + c.pattern + "\"");
    TRegularExpression r;
    ApplyModifiers(r, c.mods);
    r.SetExpression(c.pattern);
    try {
      r.Exec("abc");
      ADD_FAILURE() << "no error";
    } catch (const ERegularExpression& e) {
      EXPECT_EQ(e.ErrorCode, c.code);
      EXPECT_EQ(e.ErrorPosition, c.position);
      EXPECT_EQ(e.Message, comp + c.message + " (pos " + std::to_string(c.position) + ")");
      EXPECT_EQ(r.LastError(), c.code);
    }
    // the program is gone but the expression stays: the next search fails the same way
    EXPECT_TRUE(r.Program().empty());
    EXPECT_EQ(r.ErrorPosition(), 0);
    try {
      r.Exec("abc");
      ADD_FAILURE() << "no error the second time";
    } catch (const ERegularExpression& e) {
      EXPECT_EQ(e.ErrorCode, c.code);
    }
  }
}

TEST(RegularExpression, ErrorsOutsideCompilation) {
  TRegularExpression r;
  try {
    r.Exec("abc");
    ADD_FAILURE();
  } catch (const ERegularExpression& e) {
    EXPECT_EQ(e.ErrorCode, 1003);
    EXPECT_EQ(e.Message, "TRegularExpression(exec): Not Assigned Expression Property");
  }
  try {
    r.SetModifier(7, true);
    ADD_FAILURE();
  } catch (const ERegularExpression& e) {
    EXPECT_EQ(e.ErrorCode, 1013);
    EXPECT_EQ(e.Message, "Unknown error");
  }
  for (const std::string& bad : {"aa"s, "abc"s, "a"s}) {
    try {
      r.SetLinePairedSeparator(bad);
      ADD_FAILURE() << bad;
    } catch (const ERegularExpression& e) {
      EXPECT_EQ(e.ErrorCode, 128);
      EXPECT_EQ(e.ErrorPosition, 0);
      EXPECT_EQ(e.Message,
                "TRegularExpression(comp): LinePairedSeparator must countain two different chars or no "
                "chars at all (pos 0)");
    }
  }
  EXPECT_EQ(r.LinePairedSeparator(), "\r\n");
  TRegularExpression fresh;
  fresh.SetExpression("a");
  try {
    fresh.ExecFrom(1);
    ADD_FAILURE();
  } catch (const ERegularExpression& e) {
    EXPECT_EQ(e.ErrorCode, 1005);
  }
  fresh.SetInput("bab");
  try {
    fresh.ExecFrom(0);
    ADD_FAILURE();
  } catch (const ERegularExpression& e) {
    EXPECT_EQ(e.ErrorCode, 1006);
    EXPECT_EQ(e.Message, "TRegularExpression(exec): Offset Must Be Greater Then 0");
  }
  EXPECT_TRUE(fresh.ExecFrom(2));
  EXPECT_EQ(fresh.MatchPos(0), 2);
  EXPECT_FALSE(fresh.ExecFrom(3));
  EXPECT_FALSE(fresh.ExecFrom(5));
  EXPECT_EQ(ERegularExpression("x", 1, 2).ErrorPosition, 2);
}

TEST(RegularExpression, CompiledProgramLayout) {
  const uint8_t kMagic = 216;
  {
    // [ab] is a tiny set padded with its largest member
    std::vector<uint8_t> p{kMagic};
    Node(p, OpBranch, 13);
    Node(p, OpTinySet, 8);
    p.insert(p.end(), {'a', 'b', 'b'});
    Node(p, OpEnd, 0);
    EXPECT_EQ(Compiled("[ab]"), p);
  }
  {
    // [^abcd] is a full set of the other 252 characters (NUL included)
    std::vector<uint8_t> p{kMagic};
    Node(p, OpBranch, 42);
    Node(p, OpFullSet, 37);
    for (int k = 0; k < 32; ++k) p.push_back(k == 12 ? 0xE1 : 0xFF);
    Node(p, OpEnd, 0);
    EXPECT_EQ(Compiled("[^abcd]"), p);
  }
  {
    std::vector<uint8_t> line{kMagic}, input{kMagic};
    Node(line, OpBranch, 10);
    Node(line, OpLineStart, 5);
    Node(line, OpEnd, 0);
    Node(input, OpBranch, 10);
    Node(input, OpInputStart, 5);
    Node(input, OpEnd, 0);
    EXPECT_EQ(Compiled("^", "m"), line);
    EXPECT_EQ(Compiled("^"), input);
    // without any separator "^" stays the input start even with m
    TRegularExpression r;
    r.LineSeparators.clear();
    r.SetLinePairedSeparator("");
    ApplyModifiers(r, "m");
    r.SetExpression("^");
    r.Compile();
    EXPECT_EQ(r.Program(), input);
  }
  {
    // a{2,3}: the repeat node with its counts in front of the one-character literal
    std::vector<uint8_t> p{kMagic};
    Node(p, OpBranch, 25);
    Node(p, OpRepeat, 20);
    p.insert(p.end(), {2, 0, 0, 0, 3, 0, 0, 0});
    Node(p, OpLiteral, 0);
    p.insert(p.end(), {'a', 0});
    Node(p, OpEnd, 0);
    EXPECT_EQ(Compiled("a{2,3}"), p);
  }
  {
    // (a)* : branch (open, group body, close, back to the branch) | branch (nothing)
    std::vector<uint8_t> p{kMagic};
    Node(p, OpBranch, 47);   // 1 -> end at 48
    Node(p, OpBranch, 32);   // 6 -> 38
    Node(p, OpOpen + 1, 5);  // 11
    Node(p, OpBranch, 12);   // 16: the group's only alternative -> 28
    Node(p, OpLiteral, 7);   // 21
    p.insert(p.end(), {'a', 0});
    Node(p, OpClose + 1, 5);  // 28
    Node(p, OpBack, -27);     // 33 -> 6
    Node(p, OpBranch, 5);     // 38 -> 43
    Node(p, OpNothing, 5);    // 43 -> 48
    Node(p, OpEnd, 0);        // 48
    EXPECT_EQ(Compiled("(a)*"), p);
  }
  {
    // (a){2,5}? : loop entry, operand, lazy loop node with counts and the way back
    std::vector<uint8_t> p{kMagic};
    Node(p, OpBranch, 49);     // 1 -> 50
    Node(p, OpLoopEntry, 27);  // 6 -> 33
    Node(p, OpOpen + 1, 5);    // 11
    Node(p, OpBranch, 12);     // 16 -> 28
    Node(p, OpLiteral, 7);     // 21
    p.insert(p.end(), {'a', 0});
    Node(p, OpClose + 1, 5);  // 28 -> 33
    Node(p, OpLoopLazy, 17);  // 33 -> 50
    p.insert(p.end(), {2, 0, 0, 0, 5, 0, 0, 0});
    p.insert(p.end(), {0xEA, 0xFF, 0xFF, 0xFF});  // -22: back to 11
    Node(p, OpEnd, 0);
    EXPECT_EQ(Compiled("(a){2,5}?"), p);
  }
  {
    // with i the literal keeps its case and folds while matching
    std::vector<uint8_t> p{kMagic};
    Node(p, OpBranch, 13);
    Node(p, OpLiteralFold, 8);
    p.insert(p.end(), {'A', 'b', 0});
    Node(p, OpEnd, 0);
    EXPECT_EQ(Compiled("Ab", "i"), p);
  }
}

TEST(RegularExpression, SearchData) {
  TRegularExpression r;
  r.SetExpression("abc");
  r.Compile();
  EXPECT_EQ(r.StartCharacter(), 'a');
  EXPECT_FALSE(r.Anchored());
  r.SetExpression("^abc");
  r.Compile();
  EXPECT_TRUE(r.Anchored());
  EXPECT_EQ(r.StartCharacter(), 0);
  r.SetExpression("x*hell(w)orld");
  r.Compile();
  EXPECT_EQ(r.RequiredLiteral(), "orld");  // the longer, later literal wins
  EXPECT_EQ(r.StartCharacter(), 0);
  r.SetExpression("x*hellow(o)rld");
  r.Compile();
  EXPECT_EQ(r.RequiredLiteral(), "hellow");
  EXPECT_TRUE(r.Exec("xxhelloworld"));
  EXPECT_FALSE(r.Exec("xxhelloXorld"));  // "hellow" missing: no attempt at all
  r.SetExpression("x*hello");
  r.Compile();
  EXPECT_EQ(r.RequiredLiteral(), "hello");
  r.SetExpression("(?i)x*hello");
  r.Compile();
  EXPECT_EQ(r.RequiredLiteral(), "");
  r.SetExpression("a|b*c");
  r.Compile();
  EXPECT_TRUE(r.InFirstCharSet('a'));
  EXPECT_TRUE(r.InFirstCharSet('b'));
  EXPECT_TRUE(r.InFirstCharSet('c'));
  EXPECT_FALSE(r.InFirstCharSet('d'));
  r.SetExpression("(?i)k");
  r.Compile();
  EXPECT_TRUE(r.InFirstCharSet('k'));
  EXPECT_TRUE(r.InFirstCharSet('K'));
}

TEST(RegularExpression, ProgramLifecycle) {
  TRegularExpression r;
  r.SetExpression("abc");
  EXPECT_TRUE(r.Exec("xabc"));
  // an empty expression keeps the previous program
  r.SetExpression("");
  EXPECT_FALSE(r.HasExpression());
  EXPECT_TRUE(r.Exec("abc"));
  EXPECT_FALSE(r.Exec("xyz"));
  // ... until the modifiers change: then there is nothing to compile
  r.SetModifier(1, true);
  EXPECT_THROW(r.Exec("abc"), ERegularExpression);
  // switching i after a search recompiles
  TRegularExpression s;
  s.SetExpression("abc");
  EXPECT_FALSE(s.Exec("ABC"));
  s.SetModifier(1, true);
  EXPECT_TRUE(s.GetModifier(1));
  EXPECT_TRUE(s.Exec("ABC"));
  // the expression ends at its first NUL
  s.SetExpression("ab\0cd"s);
  EXPECT_EQ(s.Expression(), "ab");
  EXPECT_TRUE(s.Exec("xab"));
  // defaults: r, s and g on
  TRegularExpression d;
  EXPECT_EQ(d.Modifiers, kModR | kModS | kModG);
  EXPECT_EQ(d.SpaceCharacters, " \t\n\r\f");
  EXPECT_EQ(d.LineSeparators, "\r\n");
  EXPECT_EQ(d.LinePairedSeparator(), "\r\n");
}

TEST(RegularExpression, ParseModifiers) {
  uint32_t bits = 0;
  EXPECT_TRUE(TRegularExpression::ParseModifiers("iM", bits));
  EXPECT_EQ(bits, kModI | kModM);
  EXPECT_TRUE(TRegularExpression::ParseModifiers("x-iG", bits));
  EXPECT_EQ(bits, kModM | kModX);
  EXPECT_TRUE(TRegularExpression::ParseModifiers("", bits));
  EXPECT_EQ(bits, kModM | kModX);
  // letters before an unknown one are already applied
  EXPECT_FALSE(TRegularExpression::ParseModifiers("s:r", bits));
  EXPECT_EQ(bits, kModM | kModX | kModS);
}

TEST(RegularExpression, LinePairedSeparator) {
  TRegularExpression r;
  ApplyModifiers(r, "m");
  r.SetExpression("^b");
  ASSERT_TRUE(r.Exec("a\r\nb"));
  EXPECT_EQ(r.MatchPos(0), 4);
  r.SetExpression("^\n");
  EXPECT_FALSE(r.Exec("\r\n"));
  // a cleared pair no longer counts: the LF after a CR starts a line like any other
  r.SetLinePairedSeparator("");
  EXPECT_EQ(r.LinePairedSeparator(), "");
  ASSERT_TRUE(r.Exec("\r\n"));
  EXPECT_EQ(r.MatchPos(0), 2);
  // another pair
  r.LineSeparators = "|";
  r.SetLinePairedSeparator("<>");
  r.SetExpression("^x$");
  EXPECT_TRUE(r.Exec("a|x|b"));
  EXPECT_TRUE(r.Exec("a<>x<>b"));
  EXPECT_FALSE(r.Exec("a\nx\nb"));
  r.SetExpression("<^>");
  EXPECT_FALSE(r.Exec("<>"));
}

namespace {

// A search's result in short: "error N", "no match", or the match as position/length followed
// by groups 1.. up to the last one set ("-" for a group that took no part).
template <class Engine, class Error>
std::string Brief(Engine& r, const std::string& subject) {
  try {
    if (!r.Exec(subject)) return "no match";
  } catch (const Error& e) {
    return "error " + std::to_string(e.ErrorCode);
  }
  auto at = [&](int n) {
    return r.MatchPos(n) < 0 ? std::string("-") : std::to_string(r.MatchPos(n)) + "/" + std::to_string(r.MatchLen(n));
  };
  int last = 14;
  while (last > 0 && r.MatchPos(last) < 0) --last;
  std::string s = at(0);
  for (int n = 1; n <= last; ++n) s += " " + at(n);
  return s;
}

}  // namespace

// Braces take their width from the maximum, so a group of braces with a zero minimum may be
// repeated; the matcher ends a pass that consumed nothing. The old engine (the frozen copy)
// refused every such expression with 106; where its answer differs it stands in `old`.
TEST(RegularExpression, BracesWithAZeroMinimum) {
  struct Case {
    std::string pattern;
    std::string mods;
    std::string subject;
    std::string ours;
    std::string old;  // empty: the same as ours
  };
  const std::string refused = "error 106";
  // A last pass that matched empty stays in its group after "+" and braces; after a greedy "*"
  // it is dropped.
  const std::vector<Case> cases = {
      {"(a{0,1}b{0,1}){2}c", "", "abc", "1/3 3/0", refused},
      {"x(a{0,2})*y", "", "xaaaay", "1/6 4/2", refused},
      {"x(a{0,2})*y", "", "xaaaaz", "no match", refused},
      {"x(a{0,2})*y", "", "xy", "1/2 2/0", refused},
      {"(a{0,2})*", "", "aaaaa", "1/5 5/1", refused},
      {"(a{0,2})+b", "", "aaab", "1/4 4/0", refused},
      {"(a{0,2})+", "", "b", "no match", refused},
      {"(a{1,2})*b", "", "aaaab", "1/5 3/2", ""},
      {"(a{0,2}b)*c", "", "abbaabc", "1/7 4/3", ""},
      // a lazy "?" over an operand that can be empty compiles and stops
      {"(a?)??b", "", "ab", "1/2 1/1", ""},
      {"(a?)?b", "-g", "xab", "2/2 2/1", ""},
      // {0,} and {0} inside groups
      {"(a{0,}b)+c", "", "abbaabc", "1/7 4/3", ""},
      {"(a{0,})+b", "", "aaab", "1/4 4/0", refused},
      {"(ba{0,})*c", "", "babaac", "1/6 3/3", ""},
      {"(a{0})b", "", "ab", "2/1 2/0", ""},
      {"(ab{0})+", "", "aab", "1/2 2/1", ""},
      {"(a{0}){2}", "", "a", refused, ""},
      // nested
      {"((a{0,2})+)*b", "", "aaab", "1/4 1/3 4/0", refused},
      {"((a{0,2}){2})*b", "", "aaaaab", "1/6 5/1 6/0", refused},
      {"((a{0,1}b{0,1}){2}c)+d", "", "abcbcd", "1/6 4/2 5/0", refused},
      // back-references
      {"(a{0,2})*b\\1", "", "aaabaa", "1/5 3/1", refused},
      {"(a{0,2})*b\\1", "", "b", "1/1 1/0", refused},
      {"x(a{0,1}){2}\\1y", "", "xay", "1/3 3/0", refused},
      // anchors and boundaries
      {"^(a{0,2})*$", "", "aaaaa", "1/5 5/1", refused},
      {"^(a{0,2})*$", "m", "ab\naa", "4/2 4/2", refused},
      {"\\b(a{0,2})+\\b", "", "b aaa", "3/3 6/0", refused},
      // non-greedy forms: a lazy loop, a lazy brace inside, and modifier g off
      {"x(a{0,2})*?y", "", "xaaaay", "1/6 4/2", refused},
      {"x(a{0,2}?)*y", "", "xaaaay", "1/6 5/1", refused},
      {"x(a{0,2})*y", "-g", "xaaaay", "1/6 5/1", refused},
      {"x(a{0,2})*?y", "", "xaaaaz", "no match", refused},
      {"(a{0,2})+?", "", "aaa", "1/2 1/2", refused},
      {"(a{0,2}){2,}?b", "", "aaab", "1/4 3/1", refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pattern \"" + c.pattern + "\" mods \"" + c.mods + "\" on \"" + c.subject + "\"");
    TRegularExpression ours;
    refre::TRegularExpression old;
    ApplyModifiers(ours, c.mods);
    old.Modifiers = ours.Modifiers;
    ours.SetExpression(c.pattern);
    old.SetExpression(c.pattern);
    EXPECT_EQ((Brief<TRegularExpression, ERegularExpression>(ours, c.subject)), c.ours);
    EXPECT_EQ((Brief<refre::TRegularExpression, refre::ERegularExpression>(old, c.subject)),
              c.old.empty() ? c.ours : c.old);
  }
}

TEST(RegularExpression, RepeatedBackReferences) {
  const std::vector<MatchCase> cases = {
      // empty group: one empty copy, the cursor stays inside the subject
      {"(a*)\\1*b", "", "b", 1, 1},
      {"(a*)\\1+b", "", "b", 1, 1},
      {"(a*)\\1{3}b", "", "b", 1, 1},
      {"(a*)\\1*?b", "", "b", 1, 1},
      {"(a*)(\\1)*b", "", "b", 1, 1},
      {"(a*)(\\1)+b", "", "xb", 2, 1},
      {"(a*)(\\1)*?b", "", "b", 1, 1},
      {"(a*)(\\1){2,}b", "", "b", 1, 1},
      {"(x*)(y|\\1){3}z", "", "z", 1, 1},
      // copies back off by the whole copy
      {"(a)\\1*", "", "aaaa", 1, 4},
      {"(ab)\\1*a", "", "abababa", 1, 7},
      {"(ab)\\1*b", "", "ababab", 0, 0},
      {"(ab)\\1*?ab", "", "abababx", 1, 4},
      {"(ab)\\1{2}", "i", "abABaB", 1, 6},
      {"(a)\\1*", "", "a", 1, 1},
      // an escaped NUL cannot match: the subject ends at its first NUL
      {"a\\x00", "", "a", 0, 0},
      {"(\\x00)*b", "", "b", 1, 1},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE("pattern \"" + c.pattern + "\" on \"" + c.subject + "\"");
    TRegularExpression r;
    ApplyModifiers(r, c.mods);
    r.SetExpression(c.pattern);
    bool matched = false;
    ASSERT_NO_THROW(matched = r.Exec(c.subject));
    EXPECT_EQ(matched, c.pos > 0);
    if (matched && c.pos > 0) {
      EXPECT_EQ(r.MatchPos(0), c.pos);
      EXPECT_EQ(r.MatchLen(0), c.len);
      EXPECT_LE(r.MatchPos(0) + r.MatchLen(0) - 1, static_cast<int>(c.subject.size()));
    }
  }
}

TEST(RegularExpression, CountedLoops) {
  const std::vector<MatchCase> cases = {
      // lazy loops inside counted loops count with their own counters
      {"((ab)+?c){2}", "", "abcabc", 1, 6},
      {"((ab)+?c){2}", "", "abcabcabc", 1, 6},
      {"((ab)+?c){3}", "", "abcabc", 0, 0},
      {"((ab)*?c){2}d", "", "abcabababcd", 1, 11},
      {"((a)+?b){2,3}?c", "", "abaabc", 1, 6},
      {"((ab){2}c){2}", "", "ababcababc", 1, 10},
      {"((ab){2}c){2}", "", "ababcabc", 0, 0},
      {"(a(b)*?){3}", "", "abbabab", 1, 6},
      {"((a)|b){2,}", "", "abab", 1, 4},
      // loops in a row, lazy or not, do not pile up on the loop stack
      {"(a)+?(a)+?(a)+?(a)+?(a)+?(a)+?(a)+?(a)+?(a)+?(a)+?(a)+?(a)+?", "", "aaaaaaaaaaaa", 1, 12},
      {"(a){1}(a){1}(a){1}(a){1}(a){1}(a){1}(a){1}(a){1}(a){1}(a){1}(a){1}", "", "aaaaaaaaaaa", 1, 11},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE("pattern \"" + c.pattern + "\" on \"" + c.subject + "\"");
    TRegularExpression r;
    r.SetExpression(c.pattern);
    bool matched = false;
    ASSERT_NO_THROW(matched = r.Exec(c.subject));
    EXPECT_EQ(matched, c.pos > 0);
    if (matched && c.pos > 0) {
      EXPECT_EQ(r.MatchPos(0), c.pos);
      EXPECT_EQ(r.MatchLen(0), c.len);
    }
  }
}

TEST(RegularExpression, LoopNestingLimit) {
  auto nested = [](int depth) {
    std::string p = "a";
    for (int k = 0; k < depth; ++k) p = "(" + p + "){1}";
    return p;
  };
  TRegularExpression r;
  r.SetExpression(nested(10));
  EXPECT_TRUE(r.Exec("a"));
  r.SetExpression(nested(11));
  try {
    r.Exec("a");
    ADD_FAILURE();
  } catch (const ERegularExpression& e) {
    EXPECT_EQ(e.ErrorCode, 1014);
    EXPECT_EQ(e.Message, "TRegularExpression(exec): Loop Stack Exceeded");
  }
  // the object stays usable
  r.SetExpression("b");
  EXPECT_TRUE(r.Exec("ab"));
}

TEST(RegularExpression, DeepRecursionRaisesInsteadOfCrashing) {
  // On a thread whose stack size is known: the main thread's depends on the shell's limit, and an
  // unoptimised or instrumented build needs far more stack per repetition.
  struct Job {
    std::function<void()> body;
  } job;
  job.body = [] {
    std::string subject;
    for (int k = 0; k < 3000; ++k) subject += "ab";
    TRegularExpression r;
    r.SetExpression("(ab)*c");
    EXPECT_FALSE(r.Exec(subject));
    r.SetExpression("(ab)*");
    ASSERT_TRUE(r.Exec(subject));
    EXPECT_EQ(r.MatchLen(0), 6000);

    std::string huge;
    for (int k = 0; k < 2000000; ++k) huge += "ab";
    try {
      r.Exec(huge);
      ADD_FAILURE() << "no error";
    } catch (const ERegularExpression& e) {
      EXPECT_EQ(e.ErrorCode, reeRecursionTooDeep);
      EXPECT_EQ(e.Message.rfind("TRegularExpression(exec): ", 0), 0u);
    }
    // usable afterwards, on the same subject too
    r.SetExpression("b(a)");
    ASSERT_TRUE(r.Exec(huge));
    EXPECT_EQ(r.MatchPos(0), 2);
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024 * 1024);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    static_cast<Job*>(arg)->body();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(RegularExpression, RecursionBoundFollowsTheThreadsStack) {
  // a thread with a small stack gets the same orderly error, not a crash
  struct Job {
    std::string subject;
    int code = 0;
  } job;
  for (int k = 0; k < 200000; ++k) job.subject += "ab";
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    Job* j = static_cast<Job*>(arg);
    TRegularExpression r;
    r.SetExpression("(ab)*");
    try {
      r.Exec(j->subject);
    } catch (const ERegularExpression& e) {
      j->code = e.ErrorCode;
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.code, reeRecursionTooDeep);
}

TEST(RegularExpression, StepLimitStopsRunawaySearches) {
  TRegularExpression r;
  // with a back-reference every way of splitting the run is tried
  r.SetExpression("((a|a)+)+\\1[bc]");
  const std::string subject(40, 'a');
  r.StepLimit = 100000;
  try {
    r.Exec(subject);
    ADD_FAILURE();
  } catch (const ERegularExpression& e) {
    EXPECT_EQ(e.ErrorCode, reeStepLimitExceeded);
  }
  r.SetExpression("a+b");
  EXPECT_FALSE(r.Exec(subject));  // each search starts a fresh count
}

// A search reports the units it used, and a flag set by another thread ends a long one soon
// after with its own error; the object stays usable.
TEST(RegularExpression, StepsUsedAndTheCancelFlag) {
  TRegularExpression r;
  r.SetModifier(1, true);  // as the error lookup has it: no required literal, every start tried
  r.SetExpression("(.*.)*#");
  const std::string subject(3000, 'x');
  r.StepLimit = 1000;
  EXPECT_THROW(r.Exec(subject), ERegularExpression);
  EXPECT_GT(r.StepsUsed(), 1000);
  EXPECT_LT(r.StepsUsed(), 1000 + 4096);
  r.StepLimit = 0;
  r.SetExpression("zz");
  EXPECT_FALSE(r.Exec(subject));
  EXPECT_LT(r.StepsUsed(), 1000);  // counted afresh

  std::atomic<bool> cancel{false};
  r.CancelFlag = &cancel;
  r.SetExpression("(.*.)*#");
  // Minutes of work without the flag; the limit (some seconds of it) ends the search with its
  // own error should the flag go unread.
  r.StepLimit = 200'000'000;
  std::thread later([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  int code = 0;
  try {
    r.Exec(std::string(200000, 'x'));
  } catch (const ERegularExpression& e) {
    code = e.ErrorCode;
    EXPECT_STREQ(e.what(), "TRegularExpression(exec): Search Cancelled");
  }
  later.join();
  EXPECT_EQ(code, reeSearchCancelled);
  EXPECT_LT(r.StepsUsed(), r.StepLimit);
  r.StepLimit = 0;
  cancel = false;
  r.SetExpression("x#|xx");
  EXPECT_TRUE(r.Exec(subject));
}

// A loop whose passes can split a run in many ways tries each place in the run once, so
// x(a{0,2})*y over "x", 300 "a" and "z" takes about 15 units per "a" (some 4,500) where trying
// every split would take more than 10^60. Nested loops over a run take some 50 units per pair of
// places. A back-reference turns this off (StepLimitStopsRunawaySearches).
TEST(RegularExpression, LoopsOverARunTryEachPlaceOnce) {
  const int n = 300;
  const std::string run(n, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x(a{0,2})*y", ""},    {"x(a{0,2})*?y", ""},     {"x(a{0,2}?)*y", ""}, {"x(a{0,2}){0,}y", ""},
      {"x(a{0,2}){2,}y", ""}, {"x(a{0,2})*y", "-g"},    {"x(a{0,2})*y", "im"}, {"x(a{0,2})+y", ""},
      {"x(a|aa)*y", ""},      {"x((a{0,2}){1,3})*y", ""}, {"x([a-d]{0,2}|[ab]\\d?)*y", ""},
      {"x(\\w{0,2}|\\D)*y", "x"},
  };
  for (const auto& [pattern, mods] : cases) {
    SCOPED_TRACE("pattern \"" + pattern + "\" mods \"" + mods + "\"");
    TRegularExpression r;
    ApplyModifiers(r, mods);
    r.SetExpression(pattern);
    r.StepLimit = 200 * n;
    bool found = true;
    EXPECT_NO_THROW(found = r.Exec("x" + run + "z"));
    EXPECT_FALSE(found);
    ASSERT_NO_THROW(found = r.Exec("x" + run + "y"));
    EXPECT_TRUE(found);
    EXPECT_EQ(r.MatchLen(0), n + 2);
  }
  // nested loops over a run of 100: pairs of places
  const int m = 100;
  for (const std::string pattern : {"x((a{0,2})+)*y", "x((a|aa)+)+y", "((a|a)+)+[bc]"}) {
    SCOPED_TRACE(pattern);
    TRegularExpression r;
    r.SetExpression(pattern);
    r.StepLimit = 100 * m * m;
    bool found = true;
    EXPECT_NO_THROW(found = r.Exec(std::string(1, pattern[0] == 'x' ? 'x' : 'a') + run.substr(0, m) + "z"));
    EXPECT_FALSE(found);
  }
}

TEST(RegularExpression, SubjectBufferIsReused) {
  TRegularExpression r;
  r.SetExpression("b");
  EXPECT_TRUE(r.Exec("ab"));
  EXPECT_FALSE(r.Exec("ac"));  // same length: the copy is overwritten, not stale
  EXPECT_TRUE(r.Exec("xyzb"));
  EXPECT_FALSE(r.Exec(""));
  r.SetExpression("^");
  EXPECT_TRUE(r.Exec(""));
  EXPECT_EQ(r.MatchLen(0), 0);
}

namespace {

// A random expression over a small alphabet, from the constructs the dialect has: literal runs,
// classes, escapes, anchors, groups, alternatives, every quantifier, back-references and in-line
// modifiers. Some come out invalid; both engines must then raise the same error.
std::string RandomExpression(std::mt19937& rng, int depth = 0) {
  static const char* const kAtoms[] = {"a", "b", "A", "ab", "ba", "x", "_", "1", " ", ".", "\\.", "[ab]", "[^a]",
                                       "[a-c]", "[A-Z_]", "\\d", "\\D", "\\w", "\\W", "\\s", "\\S", "\\b",
                                       "\\B", "^", "$", "\\r\\n", "\\n", "\\x41", "(?i)", "(?-s)", "abc",
                                       "\\1", "\\2", "E_FAIL", "{", "a{2}", "[]a]", "[a-]"};
  static const char* const kQuant[] = {"*", "+", "?", "{2}", "{1,3}", "{0,2}", "{2,}", "*?", "+?", "??", "{1,2}?"};
  std::string out;
  const int pieces = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < pieces; ++k) {
    std::string atom;
    if (depth < 3 && rng() % 5 == 0) {
      atom = "(" + RandomExpression(rng, depth + 1);
      while (rng() % 3 == 0) atom += "|" + RandomExpression(rng, depth + 1);
      atom += ")";
    } else {
      atom = kAtoms[rng() % std::size(kAtoms)];
    }
    if (rng() % 3 == 0) atom += kQuant[rng() % std::size(kQuant)];
    out += atom;
  }
  if (depth == 0 && rng() % 6 == 0) out += "|" + RandomExpression(rng, 1);
  return out;
}

std::string RandomSubject(std::mt19937& rng) {
  static const char kChars[] = "aabbAB x_1\r\nc.E_FAIL";
  const size_t len = rng() % 4 == 0 ? 40 + rng() % 300 : rng() % 24;
  std::string s;
  for (size_t k = 0; k < len; ++k) s += kChars[rng() % (sizeof kChars - 1)];
  return s;
}

// What a search gave: the error code, or the result and every group's position and length.
template <class Engine, class Error>
std::string Outcome(Engine& r, const std::function<bool()>& search) {
  try {
    if (!search()) return "no match";
    std::string s = "match";
    for (int n = 0; n < 15; ++n) s += " " + std::to_string(r.MatchPos(n)) + "/" + std::to_string(r.MatchLen(n));
    return s;
  } catch (const Error& e) {
    return "error " + std::to_string(e.ErrorCode);
  }
}

}  // namespace

// The engine against the frozen copy of the one it replaced, on random expressions, modifiers
// and subjects: the same result, the same groups, the same errors, from the first character and
// from later offsets. Searches the copy cannot finish within its step budget are left out, and
// so are the expressions it wrongly refuses.
TEST(RegularExpression, SameResultsAsTheReferenceEngine) {
  std::mt19937 rng(31337);
  int compared = 0, matched = 0;
  for (int round = 0; round < 6000; ++round) {
    const std::string pattern = RandomExpression(rng);
    const uint32_t mods = rng() % 64;
    TRegularExpression ours;
    refre::TRegularExpression ref;
    ours.Modifiers = ref.Modifiers = mods;
    ours.StepLimit = 50'000'000;
    ref.StepLimit = 200'000;
    ours.SetExpression(pattern);
    ref.SetExpression(pattern);
    for (int q = 0; q < 4; ++q) {
      const std::string subject = RandomSubject(rng);
      const std::string expected = Outcome<refre::TRegularExpression, refre::ERegularExpression>(
          ref, [&] { return ref.Exec(subject); });
      if (expected == "error 1017") continue;
      const std::string got =
          Outcome<TRegularExpression, ERegularExpression>(ours, [&] { return ours.Exec(subject); });
      // The copy refuses to repeat braces with a zero minimum (BracesWithAZeroMinimum).
      if (expected == "error 106" && got != expected && pattern.find("{0,") != std::string::npos) break;
      ASSERT_EQ(got, expected) << "expression \"" << pattern << "\" modifiers " << mods << " subject \"" << subject
                               << "\"";
      ++compared;
      matched += got.rfind("match", 0) == 0;
      const int offset = 1 + static_cast<int>(rng() % (subject.size() + 2));
      ours.SetInput(subject);
      ref.SetInput(subject);
      const std::string expectedFrom = Outcome<refre::TRegularExpression, refre::ERegularExpression>(
          ref, [&] { return ref.ExecFrom(offset); });
      if (expectedFrom == "error 1017") continue;
      const std::string gotFrom =
          Outcome<TRegularExpression, ERegularExpression>(ours, [&] { return ours.ExecFrom(offset); });
      ASSERT_EQ(gotFrom, expectedFrom)
          << "expression \"" << pattern << "\" modifiers " << mods << " subject \"" << subject << "\" offset "
          << offset;
    }
  }
  EXPECT_GT(compared, 15000);
  EXPECT_GT(matched, compared / 5);
}

namespace {

// A trace log of about 1 MB and 30,000 lines, with "error" on many lines and the runs that
// hostile expressions feed on: long words, a line of 40 "a", digits.
std::string BigTraceLog() {
  std::string s;
  std::mt19937 rng(5);
  const char* words[] = {"texture", "loaded", "Error", "device", "mode", "800x600", "frame", "TGameLogic.DoFrame",
                         "error:", "queue", "seed", "aaaa", "xxxx", "1234567"};
  for (int line = 0; s.size() < 1000000; ++line) {
    s += line % 400 == 0 ? "<*** Begin ***>" : "* Info:";
    const int n = 3 + static_cast<int>(rng() % 6);
    for (int w = 0; w < n; ++w) {
      s += ' ';
      s += words[rng() % std::size(words)];
    }
    if (line == 20000) s += " " + std::string(40, 'a');
    s += "\r\n";
  }
  return s;
}

}  // namespace

// Every kind of search over a long subject counts its work, also where it never tries a start:
// the scan the start filter rejects everywhere, the scan with no place that fits, the search for
// a literal that is missing, and the listing of a literal's places after a long run. So a limit
// ends each of them, and a flag set beforehand ends each at once with its own error.
TEST(RegularExpression, ScansThatNeverTryAStartAreChargedAndCancellable) {
  struct Case {
    const char* pattern;
    std::string subject;
  };
  std::string words;
  for (int k = 0; words.size() < 1000000; ++k) words += k % 3 ? "frame texture queue " : "device mode seed ";
  const Case cases[] = {
      {".{15}[\\x01-\\x05]", words},          // every position passes the first set, none the prefix
      {"[r-z][r-z][r-z][r-z][r-z][r-z][r-z][r-z]", words},  // sets too large for the vector scan
      {"q[\\x01-\\x05]", words},              // the vector scan finds no place
      {"D3DERR_NEVERSEEN", words},              // the literal is missing
      {".*(?-i)D3DERR_NEVERSEEN", words},       // the required literal (case-sensitive) is missing
      {"x.*#", "x" + std::string(1000000, 'a')},  // a long run before a literal that is missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    TRegularExpression r;
    r.SetModifier(1, true);
    r.SetModifier(5, true);
    r.SetModifier(2, false);
    r.SetExpression(c.pattern);
    EXPECT_FALSE(r.Exec(c.subject));
    // at least a unit per 64 characters looked at
    EXPECT_GE(r.StepsUsed(), static_cast<int64_t>(c.subject.size() / 64));
    r.StepLimit = static_cast<int64_t>(c.subject.size() / 256);
    int code = 0;
    try {
      r.Exec(c.subject);
    } catch (const ERegularExpression& e) {
      code = e.ErrorCode;
    }
    EXPECT_EQ(code, reeStepLimitExceeded);
    r.StepLimit = 0;
    std::atomic<bool> cancel{true};
    r.CancelFlag = &cancel;
    code = 0;
    try {
      r.Exec(c.subject);
    } catch (const ERegularExpression& e) {
      code = e.ErrorCode;
    }
    EXPECT_EQ(code, reeSearchCancelled);
    // the compile looks at the flag too, and the object is usable once it is down
    r.SetExpression(std::string(c.pattern) + "|zz");
    code = 0;
    try {
      r.Compile();
    } catch (const ERegularExpression& e) {
      code = e.ErrorCode;
    }
    EXPECT_EQ(code, reeSearchCancelled);
    cancel = false;
    r.SetExpression(c.pattern);  // with "|zz" a leading ".*" would be tried at every start
    EXPECT_FALSE(r.Exec(c.subject));
  }
}

// The required literal is looked for in pieces of 64 KB that overlap by its length less one, so
// it is found wherever it stands across a piece's end; its search is reached only with case
// folding off, as the lookup's (?-i) has it.
TEST(RegularExpression, TheRequiredLiteralIsFoundAcrossItsPieces) {
  TRegularExpression r;
  r.SetModifier(1, true);
  r.SetModifier(5, true);
  r.SetModifier(2, false);
  const std::string literal = "D3DERR_NEVERSEEN";
  r.SetExpression(".*(?-i)" + literal);
  ASSERT_TRUE(r.ProgramReady());
  ASSERT_EQ(r.RequiredLiteral(), literal);
  const int len = static_cast<int>(literal.size());
  for (const int piece : {65536, 2 * 65536}) {
    for (int before = 0; before <= len; ++before) {
      const int at = piece - before;  // the literal's first character, 0-based
      SCOPED_TRACE(at);
      const std::string subject = std::string(static_cast<size_t>(at), 'd') + literal + std::string(100, 'd');
      ASSERT_TRUE(r.Exec(subject));
      EXPECT_EQ(r.MatchPos(0), 1);
      EXPECT_EQ(r.MatchLen(0), at + len);
      // the same subject with the literal in the other case is no match
      std::string lower = subject;
      for (size_t k = static_cast<size_t>(at); k < static_cast<size_t>(at + len); ++k)
        lower[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[k])));
      EXPECT_FALSE(r.Exec(lower));
    }
  }
}

// The start scan tests 64 positions at a time, then 16, then one: a match is found at every
// offset of those steps, near the subject's end, in either case, after near-misses that pass
// the scan's sets but not the prefix, and not after a NUL. Each kind of set test is here: a
// character, a case pair, four characters that differ in two bits, two or three that do not,
// with a second set or without, and sets far into the prefix.
TEST(RegularExpression, TheStartScanFindsMatchesAtEveryOffset) {
  struct Case {
    const char* pattern;
    const char* modifiers;
    std::vector<std::string> matches;  // texts the expression matches whole
    std::string nearMiss;              // passes the scan's sets, fails the prefix
  };
  const Case cases[] = {
      {"q", "-i", {"q"}, ""},
      {"qz", "i", {"qz", "QZ", "qZ"}, ""},
      {"q1z", "i", {"q1z", "Q1Z"}, "q2z"},
      {"[qz]x", "-i", {"qx", "zx"}, ""},
      {"[pqPQ]_", "-i", {"p_", "Q_"}, ""},
      {"\xff-", "i", {"\xff-", "\x9f-"}, ""},  // a case pair two bits apart
      {"[qvz]\\d{3}", "-i", {"v123", "z000"}, "v12"},
      {"0x8106[0-9a-f]{4}", "i", {"0x8106beef", "0X81060000"}, "0x8107beef"},
      {"abcdefghijklmn_q", "i", {"abcdefghijklmn_q", "ABCDEFGHIJKLMN_Q"}, "abcdefghijklmo_q"},
  };
  const std::string filler = "the tone of one note ";
  for (const Case& c : cases) {
    for (const std::string& match : c.matches) {
      SCOPED_TRACE(std::string(c.pattern) + " on \"" + match + "\"");
      TRegularExpression ours;
      refre::TRegularExpression ref;
      ApplyModifiers(ours, c.modifiers);
      ref.Modifiers = ours.Modifiers;
      ours.SetExpression(c.pattern);
      ref.SetExpression(c.pattern);
      for (int at = 0; at < 200; ++at) {
        for (const int after : {0, 1, 15, 16, 100}) {
          std::string subject;
          while (subject.size() < static_cast<size_t>(at)) subject += filler;
          subject.resize(static_cast<size_t>(at));
          // near-misses just before the match and at the start
          if (!c.nearMiss.empty() && at >= static_cast<int>(c.nearMiss.size()) + 1) {
            subject.replace(0, c.nearMiss.size(), c.nearMiss);
            subject.replace(static_cast<size_t>(at) - c.nearMiss.size() - 1, c.nearMiss.size(), c.nearMiss);
          }
          subject += match + filler.substr(0, static_cast<size_t>(after % 16)) + std::string(static_cast<size_t>(after / 16 * 16), ' ');
          SCOPED_TRACE("at " + std::to_string(at) + ", then " + std::to_string(after));
          ASSERT_TRUE(ours.Exec(subject));
          EXPECT_EQ(ours.MatchPos(0), at + 1);
          EXPECT_EQ(ours.MatchLen(0), static_cast<int>(match.size()));
          ASSERT_TRUE(ref.Exec(subject));
          EXPECT_EQ(ref.MatchPos(0), at + 1);
          // a NUL before the match ends the search
          if (at > 0) {
            std::string cut = subject;
            cut[static_cast<size_t>(at) - 1] = '\0';
            EXPECT_FALSE(ours.Exec(cut));
          }
          // the match's last character missing, the subject ending there
          EXPECT_EQ(ours.Exec(subject.substr(0, static_cast<size_t>(at) + match.size() - 1)),
                    ref.Exec(subject.substr(0, static_cast<size_t>(at) + match.size() - 1)));
        }
      }
    }
  }
}

// A repeat over a run before a literal backs off to the places where the literal's first
// character stands: one by one for short runs, by a bare loop up to some thousands, from a list
// of the literal's places beyond. Greedy and lazy, with the literal at several places in the run
// or missing, across the lengths where one way gives over to the next: the same results as the
// reference engine.
TEST(RegularExpression, RepeatsBackOffToTheLiteralOverRunsOfEveryLength) {
  // bounded repeats end where the literal may stand, at either end of their range
  const char* const patterns[] = {"a.*bc",           "a.*?bc",          "a[^\\r\\n]*bc", "a.+?(bc|bd)",
                                  "a.*bc.*z",        "x(a[^\\n]*\\n){2}y", "a.{0,98}bc",     "a.{0,98}?bc",
                                  "a.{0,4998}?bc", "a.{65,4096}?bc", "a.{999,}?bc"};
  for (const char* pattern : patterns) {
    for (const int run : {10, 63, 64, 65, 66, 100, 1000, 4095, 4096, 4097, 4098, 5000}) {
      for (int variant = 0; variant < 6; ++variant) {
        // the run: filler with "b" on its own, and "bc" (or its case variant) at some places
        std::string body(static_cast<size_t>(run), 'e');
        for (int k = 7; k < run; k += 13) body[static_cast<size_t>(k)] = 'b';
        if (variant >= 1 && variant != 5) body.replace(static_cast<size_t>(run / 3), 2, "bc");
        if (variant >= 2) body.replace(static_cast<size_t>(run - 2), 2, variant == 3 ? "BC" : "bc");
        if (variant == 4) body.replace(static_cast<size_t>(run / 2), 2, "\n");
        const std::string subject = "x" + ("a" + body + "\ny") + "a" + body + "\nzy";
        SCOPED_TRACE(std::string(pattern) + ", run " + std::to_string(run) + ", variant " + std::to_string(variant));
        TRegularExpression ours;
        refre::TRegularExpression ref;
        ApplyModifiers(ours, "i");
        ref.Modifiers = ours.Modifiers;
        ours.SetExpression(pattern);
        ref.SetExpression(pattern);
        const std::string expected = Outcome<refre::TRegularExpression, refre::ERegularExpression>(
            ref, [&] { return ref.Exec(subject); });
        const std::string got =
            Outcome<TRegularExpression, ERegularExpression>(ours, [&] { return ours.Exec(subject); });
        EXPECT_EQ(got, expected);
      }
    }
  }
}

// A counted repeat before a literal finds the literal at each end of its range, its minimum and
// its maximum, however far it backs off: place by place, by the bare loop over a line's run, or
// from the list of the literal's places; greedy and lazy, with the literal's case folded or not.
TEST(RegularExpression, ARepeatFindsTheLiteralAtItsMinimumAndItsMaximum) {
  for (const int gap : {10, 1000, 10000}) {  // places between the two ends
    for (const std::string lazy : {"", "?"}) {
      for (const std::string mods : {"", "i"}) {
        const std::string lit = mods.empty() ? "bc" : "BC";
        const std::string tail(7, 'e');
        struct Case {
          const char* end;
          std::string pattern, subject;
          int len;
        } const cases[] = {
            {"minimum", "q.{5,}" + lazy + "bc", "q" + std::string(5, 'e') + lit + std::string(gap, 'e'), 1 + 5 + 2},
            {"maximum", "q.{5," + std::to_string(5 + gap) + "}" + lazy + "bc",
             "q" + std::string(5 + gap, 'e') + lit + tail, 1 + 5 + gap + 2},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(std::string(c.end) + ": " + c.pattern + " over a gap of " + std::to_string(gap) +
                       (mods.empty() ? "" : ", case folded"));
          TRegularExpression r;
          ApplyModifiers(r, mods);
          r.SetExpression(c.pattern);
          ASSERT_TRUE(r.Exec("x" + c.subject));
          EXPECT_EQ(r.MatchPos(0), 2);
          EXPECT_EQ(r.MatchLen(0), c.len);
        }
      }
    }
  }
}

// The error lookup runs expressions from the server over the whole log with a budget of 20
// million steps (ErrorSolutions). Every unit of work counts, so a hostile expression ends with
// an answer or the budget error on any subject. The time bound is only a guard against a hang
// (these took 15 s and more before); the times are printed.
TEST(RegularExpression, StepBudgetBoundsTheTimeOfHostileSearches) {
  struct Case {
    std::string pattern;
    std::string subject;  // empty: the big log
  };
  const std::string z = "z" + std::string(10000, 'x');
  const std::vector<Case> cases = {
      {"error.*notavailable", ""},
      {".*x.*z", z},
      {".*x.*z", ""},
      {"((a|a)+)+[bc]", ""},
      {"(.+)*x", ""},
      {"(.+)*x", z},
      {"(.*.)*#", ""},
      {"(x+x+)+y", ""},
      {"(.*)\\1\\1q", ""},
      {"(a+)\\1*b", ""},
      {"(\\w+)\\s\\1\\s\\1\\s\\1\\s\\1Q", ""},
      {"((.)\\2*)*#", ""},
      {"(.*)\\1*#", z},
      {"^(.*?,){11}P", ""},
      {"\\s*\\S*\\s*\\S*\\s*\\S*\\s*\\S*\\s*\\S*#", ""},
      {"[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*1q", ""},
      {".{0,1000}.{0,1000}.{0,1000}Q", ""},
      {"(\\d+\\.?)+zz", ""},
      {"(a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s|t|u|v|w|x|y|z| )*!", ""},
      {std::string(900, 'a') + "b", std::string(1000000, 'a')},
      {std::string(450, 'a') + "b" + std::string(449, 'a'), std::string(1000000, 'a')},
      {".*" + std::string(450, 'a') + "b" + std::string(449, 'a'), std::string(1000000, 'a')},
      {"(?-s)(.+)*#", ""},
      // loops over passes that may match empty, on runs deeper than the stack allows
      {"(a{0,2})*", std::string(1000000, 'a')},
      {"(a{0,2})*b", std::string(1000000, 'a')},
      {"x(a{0,2})*y", "x" + std::string(1000000, 'a') + "z"},
      {"x(a{0,2})*y", "x" + std::string(5000, 'a') + "z"},
      {"(a{0,2})*#", ""},
  };
  const std::string log = BigTraceLog();
  for (const Case& c : cases) {
    TRegularExpression r;
    r.StepLimit = 20'000'000;  // the lookup's budget
    r.SetModifier(1, true);
    r.SetModifier(5, true);
    r.SetModifier(2, false);
    r.SetExpression(c.pattern);
    const std::string& subject = c.subject.empty() ? log : c.subject;
    std::string outcome;
    const auto t0 = std::chrono::steady_clock::now();
    try {
      outcome = r.Exec(subject) ? "match" : "no match";
    } catch (const ERegularExpression& e) {
      outcome = "error " + std::to_string(e.ErrorCode);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("  %8.1f ms  %-10s %.60s on %zu bytes\n", ms, outcome.c_str(), c.pattern.c_str(), subject.size());
    // the budget is what ends it (a run counted whole may pass it by its length / 8)
    EXPECT_LE(r.StepsUsed(), r.StepLimit + static_cast<int64_t>(subject.size() / 8) + 4096) << c.pattern;
    EXPECT_LT(ms, 120000.0) << c.pattern;                        // hang guard only
    EXPECT_TRUE(outcome == "match" || outcome == "no match" || outcome == "error 1017" || outcome == "error 1016")
        << c.pattern << ": " << outcome;
  }
}
