#pragma once
// Where text changes encoding. The program's 8-bit strings (records on disk, the server's replies
// and lists, the fixed texts) hold Windows-1252 bytes; Qt, the system and file names give UTF-8.
// Each source converts where it enters, by what it is (Cp1252ToUtf8 for the server's text,
// through ServerTextExcerpt in engine/Inet.h); the trace log takes UTF-8 only and shows any other
// byte (VisibleText in engine/tools.h). Every reader of the log takes it as UTF-8: the report
// dialog and the report mail (its text part says charset=utf-8), the error lookup through
// AnyTextToCp1252, so that the list's Windows-1252 expressions meet the server's text in the bytes
// it was sent in. AnyTextToUtf8 guesses, for the few places whose text has no one origin (an
// exception's message, an older version's log, a box joining both kinds); each says so.
#include <cstddef>
#include <string>

std::string Cp1252ToUtf8(const std::string& s);
// Characters without a Windows-1252 byte become '?'.
std::string Utf8ToCp1252(const std::string& s);
// The length of the valid UTF-8 character at s[i] (RFC 3629: no overlong forms, surrogates or cut
// sequences), 0 when none starts there.
std::size_t Utf8CharLength(const std::string& s, std::size_t i);
// A guess, for text whose origin is unknown: valid UTF-8 stays as it is; every byte that starts no valid UTF-8 sequence (overlong forms,
// surrogates and cut sequences included) is read as Windows-1252. Text from either side, or from
// both at once, comes out as valid UTF-8.
std::string AnyTextToUtf8(const std::string& s);
// Text read as AnyTextToUtf8 reads it, as Windows-1252 bytes: a stray byte stays as it is, so
// AnyTextToCp1252(AnyTextToUtf8(t)) == t for Windows-1252 text t. A character that has no
// Windows-1252 byte becomes `missing`.
std::string AnyTextToCp1252(const std::string& s, char missing);
