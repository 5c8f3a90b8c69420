/*
 * Converts between Windows-1252 bytes and UTF-8. Bytes below 0x80 and from 0xA0 map to the same
 * code point, and 0x80..0x9F go through kHigh, whose zero entries keep the byte as a C1 code
 * point. Utf8ToCp1252 decodes loosely, writing '?' for bad input; AnyTextToUtf8 and
 * AnyTextToCp1252 use the strict Utf8CharLength to pass valid UTF-8 through and read every other
 * byte as Windows-1252.
 */
#include "base/Win1252.h"

#include <cstdint>

namespace {
// Code points of 0x80..0x9F; 0 where the code page leaves the byte undefined (kept as C1).
const uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// At most three bytes: its only caller passes code points up to 0xFF or kHigh entries, all below
// 0x10000. Example: 0xE9 gives 0xC3 0xA9.
void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
// The Windows-1252 byte of a code point; `missing` when it has none. A C1 control keeps its
// byte (an undefined byte of the code page reads as one).
char Cp1252Byte(uint32_t cp, char missing) {
  if (cp <= 0xFF) return static_cast<char>(cp);
  // cp is above 0xFF here, so the table's zero entries never match.
  for (int k = 0; k < 32; ++k)
    if (kHigh[k] == cp) return static_cast<char>(0x80 + k);
  return missing;
}
}  // namespace

std::string Cp1252ToUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    uint32_t cp = c;
    // A zero entry leaves cp as the byte: 0x81 becomes code point 0x81, written as C2 81.
    if (c >= 0x80 && c < 0xA0 && kHigh[c - 0x80] != 0) cp = kHigh[c - 0x80];
    PutUtf8(out, cp);
  }
  return out;
}

std::string Utf8ToCp1252(const std::string& s) {
  std::string out;
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int len;
    // The length comes from the lead byte alone, without the overlong or surrogate checks of
    // Utf8CharLength; a code point without a byte becomes '?'.
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else { out += '?'; ++i; continue; }
    // A sequence cut off by the string's end gives one '?' and ends the loop.
    if (i + static_cast<std::size_t>(len) > n) { out += '?'; break; }
    bool bad = false;
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) { bad = true; break; }
      cp = (cp << 6) | (d & 0x3F);
    }
    // Only the lead is skipped, so the next byte is read again as a lead: C3 41 gives "?A".
    if (bad) { out += '?'; ++i; continue; }
    i += static_cast<std::size_t>(len);
    out += Cp1252Byte(cp, '?');
  }
  return out;
}

std::size_t Utf8CharLength(const std::string& s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = at(0);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range (RFC 3629)
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Checking the length first keeps at(1) inside the string; the lo/hi range of the second byte
  // rejects E0 9F 80 as overlong and ED A0 80 as a surrogate.
  if (i + len > s.size() || at(1) < lo || at(1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if ((at(k) & 0xC0) != 0x80) return 0;
  return len;
}

std::string AnyTextToUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8CharLength(s, i);
    if (n > 0) {
      out.append(s, i, n);
      i += n;
    } else {
      out += Cp1252ToUtf8(s.substr(i, 1));
      ++i;
    }
  }
  return out;
}

std::string AnyTextToCp1252(const std::string& s, char missing) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : Utf8CharLength(s, i);
    if (n <= 1) {  // ASCII, or a byte that starts no UTF-8 character: a Windows-1252 byte already
      out += s[i++];
      continue;
    }
    // 0x7F >> n keeps the lead's payload bits: mask 0x1F for n = 2, 0x0F for 3, 0x07 for 4. C3 A9
    // gives 3, then (3 << 6) | 0x29 = 0xE9.
    uint32_t cp = static_cast<unsigned char>(s[i]) & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    out += Cp1252Byte(cp, missing);
  }
  return out;
}
