/*
 * Implements byte streams over a growable buffer, a string, a read-only buffer or resource, and a
 * file descriptor. TStream builds its helpers on the three virtuals Read, Write and Seek: GetSize
 * seeks to the end and back, ReadBuffer and WriteBuffer turn short transfers into exceptions, and
 * the typed readers and writers go through them in little-endian order. A position may lie past
 * the end; reads there return nothing and writes to the memory and string streams grow the data.
 */
#include "base/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Resources.h"
#include "base/SysUtils.h"

int64_t TStream::GetSize() {
  // Seek returns the new position, so a zero seek from the current place reads it without moving;
  // the position is put back after measuring.
  int64_t pos = Seek(0, soFromCurrent);
  int64_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream does not support SetSize"); }

int64_t TStream::Remaining() {
  // A position past the end, which Seek allows, counts as nothing left rather than a negative
  // amount.
  int64_t r = GetSize() - GetPosition();
  return r > 0 ? r : 0;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  // A zero count never calls Read; a short read, such as a file ending early, throws instead of
  // leaving a partial buffer.
  if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count < 0 || (count != 0 && Write(buffer, count) != count)) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A zero count means the whole source from its start, so the source is rewound first.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  const int64_t total = count;
  // The buffer holds at least one and at most 0xF000 bytes: copying 100000 bytes goes in chunks of
  // 61440 and 38560.
  std::vector<uint8_t> buf(static_cast<std::size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), 0xF000)));
  while (count > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buf.size())));
    // A source shorter than count throws here after the earlier chunks were already written.
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return total;
}

uint8_t TStream::ReadU8() {
  uint8_t b;
  ReadBuffer(&b, 1);
  return b;
}
uint16_t TStream::ReadU16() {
  uint8_t b[2];
  ReadBuffer(b, 2);
  // Little-endian: the bytes 34 12 read as 0x1234.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t TStream::ReadU32() {
  uint8_t b[4];
  ReadBuffer(b, 4);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
float TStream::ReadF32() {
  uint32_t v = ReadU32();
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
double TStream::ReadF64() {
  // The low 32-bit word comes first, matching WriteF64.
  uint64_t lo = ReadU32();
  uint64_t hi = ReadU32();
  uint64_t v = lo | (hi << 32);
  double d;
  std::memcpy(&d, &v, 8);
  return d;
}
std::string TStream::ReadString(int32_t count) {
  // The length is checked against what is left before allocating, so a count read from the data
  // cannot ask for more memory than the stream holds.
  if (count < 0 || count > Remaining()) throw EReadError("Stream read error");
  std::string s(static_cast<std::size_t>(count), '\0');
  ReadBuffer(s.data(), count);
  return s;
}
void TStream::WriteU8(uint8_t v) { WriteBuffer(&v, 1); }
void TStream::WriteU16(uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  WriteBuffer(b, 2);
}
void TStream::WriteU32(uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  WriteBuffer(b, 4);
}
void TStream::WriteF32(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  WriteU32(v);
}
void TStream::WriteF64(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  WriteU32(static_cast<uint32_t>(v));
  WriteU32(static_cast<uint32_t>(v >> 32));
}

namespace {
int64_t SeekTarget(int64_t pos, int64_t size, int64_t offset, int origin) {
  // Any origin other than beginning or current counts from the end. The result is clamped at zero
  // but not at the size, so a position past the end stays there.
  int64_t p = origin == soFromBeginning ? offset : origin == soFromCurrent ? pos + offset : size + offset;
  return p < 0 ? 0 : p;
}
}  // namespace

// --- TMemoryStream

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  int64_t size = GetSize();
  if (count <= 0 || Pos >= size) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - Pos));
  std::memcpy(buffer, Data.data() + Pos, static_cast<std::size_t>(n));
  Pos += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // Writing past the end grows the data with a zero-filled gap: at position 10 of a 4-byte stream,
  // a 2-byte write leaves 12 bytes with bytes 4 to 9 zero.
  if (Pos + count > GetSize()) Data.resize(static_cast<std::size_t>(Pos + count));
  std::memcpy(Data.data() + Pos, buffer, static_cast<std::size_t>(count));
  Pos += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, int origin) {
  Pos = SeekTarget(Pos, GetSize(), offset, origin);
  return Pos;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  Data.resize(static_cast<std::size_t>(newSize));
  // The position is pulled back to the new end when it lay beyond it.
  if (Pos > newSize) Pos = newSize;
}

void TMemoryStream::Clear() {
  Data.clear();
  Pos = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // The whole source is copied from its start, whatever its position was, and reading here then
  // starts at zero.
  source.SetPosition(0);
  int64_t size = source.GetSize();
  Data.assign(static_cast<std::size_t>(size), 0);
  if (size > 0) source.ReadBuffer(Data.data(), static_cast<int32_t>(size));
  Pos = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToStream(TStream& dest) {
  // Writes all the data regardless of the current position.
  if (!Data.empty()) dest.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  // The file is replaced through a temporary file and a rename, so a failed save leaves the old
  // file; errno from that attempt goes into the message.
  if (!SaveFileAtomically(fileName, Data.data(), Data.size()))
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
}

// --- TReadOnlyMemoryStream / TResourceStream

int32_t TReadOnlyMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || Pos >= Len) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, Len - Pos));
  std::memcpy(buffer, Ptr + Pos, static_cast<std::size_t>(n));
  Pos += n;
  return n;
}

int32_t TReadOnlyMemoryStream::Write(const void*, int32_t) {
  throw EStreamError("Can't write to a read-only memory stream");
}

int64_t TReadOnlyMemoryStream::Seek(int64_t offset, int origin) {
  Pos = SeekTarget(Pos, Len, offset, origin);
  return Pos;
}

TResourceStream::TResourceStream(const std::string& name, const std::string& group) {
  TResourceData r;
  // The stream reads the found resource bytes in place; an unknown name throws EResNotFound.
  if (!FindResourceData(group, name, r)) throw EResNotFound("Resource " + name + " not found");
  Ptr = r.Data;
  Len = static_cast<int64_t>(r.Size);
}

int32_t TResourceStream::Write(const void*, int32_t) {
  throw EStreamError("Can't write to a read-only resource stream");
}

// --- TFileStream

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : Name(fileName) {
  // The create path opens read-write and truncates an existing file; through OpenRegularFile a
  // symbolic link as the last name part makes it fail.
  if (mode == fmCreate || (mode & 0xFF00) == fmCreate) {
    Fd = OpenRegularFile(fileName, O_RDWR | O_CREAT | O_TRUNC);
    if (Fd < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    return;
  }
  int flags = 0;
  // The two low bits pick the access; any value other than write or read-write opens for reading.
  switch (mode & 3) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  // Only regular files: a FIFO in place of a file would block the open or every read.
  Fd = (mode & fmFollowLinks) != 0 ? OpenForeignRegularFile(fileName, flags) : OpenRegularFile(fileName, flags);
  if (Fd < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
  if (Fd >= 0) ::close(Fd);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t done = 0;
  // Loops until count bytes arrive, retrying interrupted reads; end of file or an error stops it
  // with a short count, which ReadBuffer turns into EReadError.
  while (done < count) {
    ssize_t n = ::read(Fd, static_cast<uint8_t*>(buffer) + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // WriteAll returns fewer bytes on an error, which WriteBuffer reports as EWriteError.
  return static_cast<int32_t>(WriteAll(Fd, buffer, static_cast<std::size_t>(count)));
}

int64_t TFileStream::Seek(int64_t offset, int origin) {
  int whence = origin == soFromBeginning ? SEEK_SET : origin == soFromCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(Fd, static_cast<off_t>(offset), whence);
  // A failed seek reports the unchanged current position rather than the failure.
  if (r < 0) r = ::lseek(Fd, 0, SEEK_CUR);
  return static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0 || ::ftruncate(Fd, static_cast<off_t>(newSize)) != 0) throw EStreamError("Stream write error");
  // The position is moved back when it lies past the new end.
  if (GetPosition() > newSize) Seek(newSize, soFromBeginning);
}

// False means fsync failed and the written data may not be on storage.
bool TFileStream::Sync() { return ::fsync(Fd) == 0; }

// --- TStringStream

int32_t TStringStream::Read(void* buffer, int32_t count) {
  // Same rules as TMemoryStream, over DataString: reads stop at the end and writes past the end
  // zero-fill the gap.
  int64_t size = GetSize();
  if (count <= 0 || Pos >= size) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size - Pos));
  std::memcpy(buffer, DataString.data() + Pos, static_cast<std::size_t>(n));
  Pos += n;
  return n;
}

int32_t TStringStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (Pos + count > GetSize()) DataString.resize(static_cast<std::size_t>(Pos + count));
  std::memcpy(DataString.data() + Pos, buffer, static_cast<std::size_t>(count));
  Pos += count;
  return count;
}

int64_t TStringStream::Seek(int64_t offset, int origin) {
  Pos = SeekTarget(Pos, GetSize(), offset, origin);
  return Pos;
}

void TStringStream::SetSize(int64_t newSize) {
  DataString.resize(static_cast<std::size_t>(newSize < 0 ? 0 : newSize));
  // A negative size clamps both the data and the position to zero.
  if (Pos > newSize) Pos = newSize < 0 ? 0 : newSize;
}
