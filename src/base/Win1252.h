#pragma once
// Where text changes encoding. The program's 8-bit strings (records on disk, the server's replies
// and lists, the fixed texts) hold Windows-1252 bytes; the trace log is UTF-8, made so at its
// door (AnyTextToUtf8, through VisibleText in engine/tools.h). Every reader of the log takes it
// as UTF-8 by the same rule: the report dialog and the report mail as UTF-8 text (the mail's
// text part says charset=utf-8), the error lookup through AnyTextToCp1252, so that the list's
// Windows-1252 expressions meet the server's text in the bytes it was sent in. Each conversion
// is one function here, named for its direction, and used at each edge.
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
