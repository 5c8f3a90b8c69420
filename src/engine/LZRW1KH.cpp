#include "engine/LZRW1KH.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {
constexpr uint8_t kCoded = 0x40;
constexpr uint8_t kStored = 0x80;
constexpr uint16_t kEmpty = 0xFFFF;
constexpr int32_t kMaxRun = 4095;
constexpr int32_t kMinRun = 16;
constexpr int32_t kMaxMatch = 18;
constexpr int32_t kWindow = 4096;

inline uint32_t HashOf(const uint8_t* p) {
  const uint32_t v = ((((static_cast<uint32_t>(p[0]) << 4) ^ p[1]) << 4) ^ p[2]);
  return ((v * 40543u) >> 4) & 0xFFF;
}
}  // namespace

TLZR::TLZR() {
  try {
    Hash.assign(4096, kEmpty);
  } catch (const std::bad_alloc&) {
    throw ELzrw1KHCompressor("LZRW1KH : no memory for HASH table");
  }
}

uint16_t TLZR::Compress(const uint8_t* source, uint8_t* dest, int32_t sourceSize) {
  const int32_t n = sourceSize < 0 ? 0 : (sourceSize > MaxBlock ? MaxBlock : sourceSize);
  std::fill(Hash.begin(), Hash.end(), kEmpty);
  uint16_t* const hash = Hash.data();
  dest[0] = kCoded;
  int32_t ctrlPos = 1, op = 3, items = 0, s = 0;
  uint32_t flags = 0;
  // An item writes at most 4 bytes after a 2-byte control word, so Dest never passes n + 6.
  while (s < n && op <= n) {
    if (items == 16) {
      dest[ctrlPos] = static_cast<uint8_t>(flags >> 8);
      dest[ctrlPos + 1] = static_cast<uint8_t>(flags);
      ctrlPos = op;
      op += 2;
      items = 0;
      flags = 0;
    }
    const uint8_t c = source[s];
    int32_t r = 1;
    while (r < kMaxRun && s + r < n && source[s + r] == c) ++r;
    if (r >= kMinRun) {
      const int32_t v = r - kMinRun;
      dest[op] = 0;
      dest[op + 1] = static_cast<uint8_t>(v >> 8);
      dest[op + 2] = static_cast<uint8_t>(v);
      dest[op + 3] = c;
      op += 4;
      flags = (flags << 1) | 1;
      s += r;
    } else {
      int32_t len = 0, p = 0;
      // Fewer than three bytes left can never match; hashing them would read past the block.
      if (s + 2 < n) {
        const uint32_t h = HashOf(source + s);
        p = hash[h];
        hash[h] = static_cast<uint16_t>(s);
        if (p != kEmpty && s - p < kWindow) {
          const int32_t limit = (n - s < kMaxMatch) ? n - s : kMaxMatch;
          while (len < limit && source[s + len] == source[p + len]) ++len;
        }
      }
      if (len >= 3) {
        const uint32_t v = (static_cast<uint32_t>(s - p) << 4) | static_cast<uint32_t>(len - 3);
        dest[op] = static_cast<uint8_t>(v >> 8);
        dest[op + 1] = static_cast<uint8_t>(v);
        op += 2;
        flags = (flags << 1) | 1;
        s += len;
      } else {
        dest[op++] = c;
        flags <<= 1;
        s += 1;
      }
    }
    ++items;
  }
  flags <<= (16 - items);
  dest[ctrlPos] = static_cast<uint8_t>(flags >> 8);
  dest[ctrlPos + 1] = static_cast<uint8_t>(flags);
  if (op > n) {
    dest[0] = kStored;
    if (n > 0) std::memcpy(dest + 1, source, static_cast<std::size_t>(n));
    return static_cast<uint16_t>(n + 1);
  }
  return static_cast<uint16_t>(op);
}

namespace {
inline uint64_t Load8(const uint8_t* s) {
  uint64_t t;
  std::memcpy(&t, s, 8);
  return t;
}
inline void Store8(uint8_t* d, uint64_t v) { std::memcpy(d, &v, 8); }
inline void Copy16(uint8_t* d, const uint8_t* s) {
  uint8_t t[16];
  std::memcpy(t, s, 16);
  std::memcpy(d, t, 16);
}

// Per offset 1..7: the mask of its pattern's bytes, the factor that repeats them across 8 bytes
// (byte k of the product is pattern byte k mod offset), and the shifts that turn 8 bytes of the
// repeated pattern into the next 8: those start (8 mod offset) bytes further into it. Entry 8
// (offsets of 8 and more) leaves the 8 bytes as they are.
struct TPatternStep {
  uint64_t Mask, Repeat;
  unsigned Right, Left;
};
constexpr TPatternStep PatternStep(unsigned offset) {
  uint64_t repeat = 0;
  for (unsigned k = 0; k < 8; k += offset) repeat |= uint64_t{1} << (8 * k);
  const unsigned right = 8 * (8 % offset);
  return {(uint64_t{1} << (8 * offset)) - 1, repeat, right, 8 * offset - right};
}
constexpr TPatternStep kPattern[9] = {{0, 0, 0, 0},     PatternStep(1), PatternStep(2), PatternStep(3),
                                      PatternStep(4), PatternStep(5), PatternStep(6), PatternStep(7),
                                      {~uint64_t{0}, 1, 0, 0}};
// Copies len (3..18) bytes from op - offset to op; an overlapping copy repeats the pattern. With
// 24 bytes of room it writes whole 8-byte pieces and may write past len (still before `end`).
// A pattern shorter than 8 is repeated in a register from one load, not read back from the
// copy's own stores.
template <bool Roomy>
inline void CopyMatch(uint8_t* op, std::size_t offset, std::size_t len, const uint8_t* end) {
  const uint8_t* from = op - offset;
  if (!Roomy && end - op < 24) {
    for (std::size_t k = 0; k < len; ++k) op[k] = from[k];
    return;
  }
  if (len <= offset) {
    // No overlap, as in nearly every copy: plain 8-byte pieces, with no branch on the offset
    // (short and long offsets alternate at random in binary records) and no pattern to build.
    // The bytes past len are overwritten by the items after it.
    Store8(op, Load8(from));
    if (len > 8) {
      Store8(op + 8, Load8(from + 8));
      if (len > 16) Store8(op + 16, Load8(from + 16));
    }
    return;
  }
  // The first 8 bytes of an overlapping copy: from an offset of 8 on, the table's mask and
  // factor leave them as they are.
  const TPatternStep& t = kPattern[offset < 8 ? offset : 8];
  const uint64_t p0 = (Load8(from) & t.Mask) * t.Repeat;
  Store8(op, p0);
  if (len <= 8) return;
  if (offset >= 8) {
    Store8(op + 8, Load8(from + 8));
    if (len > 16) Store8(op + 16, Load8(from + 16));
    return;
  }
  const uint64_t p1 = (p0 >> t.Right) | (p0 << t.Left);
  Store8(op + 8, p1);
  if (len > 16) Store8(op + 16, (p1 >> t.Right) | (p1 << t.Left));
}

// Input that a whole group of 16 items can take at most (16 runs) and the next control word,
// plus room for a 16-byte read of literals anywhere in the group.
constexpr std::ptrdiff_t kGroupInput = 16 * 4 + 2 + 16;
// Output that a group without runs can take at most (16 copies of 18), plus the widest piece.
constexpr std::ptrdiff_t kGroupOutput = 16 * 18 + 24;

// Decodes the copy or run item at ip. Roomy: the output has room for a copy (kGroupOutput), so
// only a run's length is checked. Returns -1 for a damaged item (a copy from before the start,
// output past the end), 0 for a copy, 1 for a run.
template <bool Roomy>
inline int DecodeItem(const uint8_t*& ip, uint8_t*& op, uint8_t* const dest, uint8_t* const oend) {
  const uint32_t v = (static_cast<uint32_t>(ip[0]) << 8) | ip[1];
  ip += 2;
  const std::size_t offset = v >> 4;
  if (offset != 0) {
    const std::size_t len = (v & 15) + 3;
    if (offset > static_cast<std::size_t>(op - dest)) return -1;
    if (!Roomy && static_cast<std::ptrdiff_t>(len) > oend - op) return -1;
    CopyMatch<Roomy>(op, offset, len, oend);
    op += len;
    return 0;
  }
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(((v & 0xFF) << 8) | ip[0]) + 16;
  const uint8_t value = ip[1];
  ip += 2;
  if (count > oend - op) return -1;
  std::memset(op, value, static_cast<std::size_t>(count));
  op += count;
  return 1;
}

// Where decoding stands in the input and the output, passed and returned by value so that both
// stay in registers; no input for a damaged group.
struct TAt {
  const uint8_t* In = nullptr;
  uint8_t* Out = nullptr;
};

// Decodes the `left` items of a group whose flags are `c` (from bit 31 down) and whose input is
// there in full (kGroupInput), checking the output's room at every item. Returns where the
// group ends, or no input for a damaged group: a copy from before the start, or output past the
// end.
TAt DecodeGroup(uint32_t c, int left, TAt at, uint8_t* const dest, uint8_t* const oend) {
  const uint8_t* ip = at.In;
  uint8_t* op = at.Out;
  for (;;) {
    // The literals up to the next copy or run item, in one piece (also when there are none:
    // the bytes past them are overwritten before anything reads them).
    int lits = c ? __builtin_clz(c) : 32;
    if (lits > left) lits = left;
    if (oend - op >= 16) {
      Copy16(op, ip);
    } else {
      if (lits > oend - op) return {};
      std::memcpy(op, ip, static_cast<std::size_t>(lits));
    }
    op += lits;
    ip += lits;
    left -= lits;
    if (left == 0) break;
    c <<= lits;
    if (DecodeItem<false>(ip, op, dest, oend) < 0) return {};
    if (--left == 0) break;
    c <<= 1;
  }
  return {ip, op};
}

// Byte k with its bits in reverse order.
constexpr std::array<uint8_t, 256> kReversed = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned k = 0; k < 256; ++k) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (k & (1u << b)) r |= 0x80u >> b;
    t[k] = static_cast<uint8_t>(r);
  }
  return t;
}();

// A whole group of 16 items whose input is there in full (kGroupInput) and whose output has room
// for all of them but runs (kGroupOutput), so only runs are checked. Walking the flags from the
// top by counting leading zeros (as DecodeGroup does) makes each item wait for the count and
// shift of the one before; here the flags are turned round once and each copy or run item is
// the lowest set bit, which one subtraction and one and clear. Returns as DecodeGroup does.
TAt DecodeFullGroup(uint32_t ctrl, TAt start, uint8_t* const dest, uint8_t* const oend) {
  const uint8_t* ip = start.In;
  uint8_t* op = start.Out;
  uint32_t items = static_cast<uint32_t>(kReversed[ctrl >> 8]) | (static_cast<uint32_t>(kReversed[ctrl & 0xFF]) << 8);
  int next = 0;  // the first item not yet decoded
  while (items != 0) {
    const int at = __builtin_ctz(items);
    items &= items - 1;
    // The literals before it, in one piece (see DecodeGroup).
    const int lits = at - next;
    Copy16(op, ip);
    op += lits;
    ip += lits;
    next = at + 1;
    const int kind = DecodeItem<true>(ip, op, dest, oend);
    if (kind < 0) return {};
    // A run may use up the room the group started with: the rest goes the careful way.
    if (kind == 1 && next < 16 && oend - op < kGroupOutput) {
      return DecodeGroup(ctrl << (16 + next), 16 - next, {ip, op}, dest, oend);
    }
  }
  Copy16(op, ip);  // the literals after the last copy or run
  op += 16 - next;
  ip += 16 - next;
  return {ip, op};
}
}  // namespace

int32_t TLZR::Decompress(const uint8_t* source, uint8_t* dest, int32_t sourceSize, int32_t destCapacity) {
  const int32_t n = sourceSize;
  if (n < 2) return 0;
  if (source[0] == kStored) {
    if (n - 1 > destCapacity) return -1;
    std::memcpy(dest, source + 1, static_cast<std::size_t>(n - 1));
    return n - 1;
  }
  if (n < 4) return 0;
  const uint8_t* ip = source + 3;
  const uint8_t* const iend = source + n;
  uint8_t* op = dest;
  uint8_t* const oend = dest + (destCapacity > 0 ? destCapacity : 0);
  uint32_t ctrl = (static_cast<uint32_t>(source[1]) << 8) | source[2];

  // Whole groups while no item of the group can run out of input: only the output is checked.
  while (iend - ip >= kGroupInput) {
    if (ctrl == 0 && oend - op >= 16) {
      // Sixteen literals: data that did not compress, often many groups in a row.
      Copy16(op, ip);
      op += 16;
      ip += 16;
    } else {
      const TAt at = oend - op >= kGroupOutput ? DecodeFullGroup(ctrl, {ip, op}, dest, oend)
                                               : DecodeGroup(ctrl << 16, 16, {ip, op}, dest, oend);
      if (!at.In) return -1;
      ip = at.In;
      op = at.Out;
    }
    ctrl = (static_cast<uint32_t>(ip[0]) << 8) | ip[1];
    ip += 2;
  }

  // The rest, item by item, with every input check.
  int32_t bits = 16;
  while (ip < iend) {
    if (bits == 0) {
      if (iend - ip < 2) return -1;
      ctrl = (static_cast<uint32_t>(ip[0]) << 8) | ip[1];
      ip += 2;
      bits = 16;
      if (ip >= iend) break;
    }
    if ((ctrl & 0x8000) == 0) {
      if (op >= oend) return -1;
      *op++ = *ip++;
    } else {
      if (iend - ip < 2) return -1;
      const uint32_t b0 = ip[0], b1 = ip[1];
      ip += 2;
      const std::size_t offset = (b0 << 4) | (b1 >> 4);
      if (offset != 0) {
        const std::size_t len = (b1 & 15) + 3;
        if (offset > static_cast<std::size_t>(op - dest) || static_cast<std::ptrdiff_t>(len) > oend - op) return -1;
        CopyMatch<false>(op, offset, len, oend);
        op += len;
      } else {
        if (iend - ip < 2) return -1;
        const std::ptrdiff_t count = static_cast<std::ptrdiff_t>((b1 << 8) | ip[0]) + 16;
        const uint8_t value = ip[1];
        ip += 2;
        if (count > oend - op) return -1;
        std::memset(op, value, static_cast<std::size_t>(count));
        op += count;
      }
    }
    ctrl <<= 1;
    --bits;
  }
  return static_cast<int32_t>(op - dest);
}
