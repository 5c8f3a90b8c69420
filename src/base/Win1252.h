#pragma once
// 8-bit strings hold Windows-1252 bytes; these convert at the edges (GUI, web, mail).
#include <string>

std::string Cp1252ToUtf8(const std::string& s);
// Characters without a Windows-1252 byte become '?'.
std::string Utf8ToCp1252(const std::string& s);
// Valid UTF-8 stays as it is; every byte that starts no valid UTF-8 sequence (overlong forms,
// surrogates and cut sequences included) is read as Windows-1252. Text from either side, or from
// both at once, comes out as valid UTF-8.
std::string AnyTextToUtf8(const std::string& s);
