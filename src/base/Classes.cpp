/*
 * Keeps an ordered list of strings where every out-of-range index throws EListError naming the
 * index. Text ends each entry with CRLF and SetText splits with SplitLines, so Text followed by
 * SetText gives back the same entries; the stream and file methods go through these two. Name
 * lookups treat each entry as name=value, split at its first '=', and compare names without regard
 * to ASCII case.
 */
#include "base/Classes.h"

#include "base/Exceptions.h"
#include "base/Streams.h"
#include "base/SysUtils.h"

namespace {
[[noreturn]] void IndexError(int i) { throw EListError("List index out of bounds (" + std::to_string(i) + ")"); }
}  // namespace

std::string& TStringList::operator[](int i) {
  if (i < 0 || i >= Count()) IndexError(i);
  return Strings[static_cast<std::size_t>(i)];
}

const std::string& TStringList::operator[](int i) const {
  if (i < 0 || i >= Count()) IndexError(i);
  return Strings[static_cast<std::size_t>(i)];
}

void TStringList::Insert(int index, const std::string& s) {
  // Count itself is a valid index here: inserting at Count appends.
  if (index < 0 || index > Count()) IndexError(index);
  Strings.insert(Strings.begin() + index, s);
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) IndexError(index);
  Strings.erase(Strings.begin() + index);
}

std::string TStringList::Text() const {
  std::string t;
  for (const std::string& s : Strings) {
    t += s;
    t += "\r\n";
  }
  return t;
}

void TStringList::SetText(const std::string& text) { Strings = SplitLines(text); }

void TStringList::LoadFromStream(TStream& stream) {
  // Reads from the current position to the end, not from the start of the stream.
  int64_t left = stream.Remaining();
  std::string data(static_cast<std::size_t>(left), '\0');
  if (left > 0) stream.ReadBuffer(data.data(), static_cast<int32_t>(left));
  SetText(data);
}

void TStringList::SaveToStream(TStream& stream) const { stream.WriteString(Text()); }

void TStringList::LoadFromFile(const std::string& fileName) {
  std::string data;
  // A missing or non-regular file throws EFOpenError and leaves the list as it was.
  if (!ReadFileBytes(fileName, data)) throw EFOpenError("Cannot open file \"" + fileName + "\"");
  SetText(data);
}

void TStringList::SaveToFile(const std::string& fileName) const {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

int TStringList::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Strings[static_cast<std::size_t>(i)], s)) return i;
  return -1;
}

int TStringList::IndexOfName(const std::string& name) const {
  // An entry without '=' has an empty name, so a search for the empty name finds the first such
  // entry.
  for (int i = 0; i < Count(); ++i)
    if (SameText(Names(i), name)) return i;
  return -1;
}

std::string TStringList::Names(int index) const {
  const std::string& s = (*this)[index];
  std::size_t p = s.find('=');
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::Value(const std::string& name) const {
  int i = IndexOfName(name);
  if (i < 0) return {};
  const std::string& s = Strings[static_cast<std::size_t>(i)];
  // Everything after the first '=' is the value: "a=b=c" gives "b=c".
  return s.substr(s.find('=') + 1);
}

void TStringList::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  // An existing entry is rewritten with the caller's spelling of the name.
  if (i >= 0) Strings[static_cast<std::size_t>(i)] = name + "=" + value;
  else Add(name + "=" + value);
}
