#pragma once
// Text helpers on UTF-8 std::string: trims and cuts count characters, never bytes.
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Removes characters up to U+0020 at both ends.
std::string Trim(std::string_view s);
// The same part of s, without a copy.
std::string_view TrimView(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// ASCII-only case mapping, as SQLite's UPPER/LOWER.
std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);
bool SameTextAscii(std::string_view a, std::string_view b);
bool ContainsTextAscii(std::string_view haystack, std::string_view needle);
bool StartsWithTextAscii(std::string_view s, std::string_view prefix);

// Number of Unicode characters of a UTF-8 text.
std::size_t CharCount(std::string_view s);
// First n characters (the whole text when shorter).
std::string LeftChars(std::string_view s, std::size_t n);
// Characters from index `from` (0-based), at most n of them.
std::string MidChars(std::string_view s, std::size_t from, std::size_t n = std::string::npos);

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);
std::vector<std::string> Split(std::string_view s, char sep);
// Length of the well-formed UTF-8 sequence at APos, whose lead byte is not ASCII, or 0 with
// AInvalid the length of its maximal ill-formed part (what one U+FFFD replaces).
std::size_t Utf8Sequence(std::string_view AText, std::size_t APos, std::size_t& AInvalid);
// A control character (below 0x20, or 0x7F).
bool EstControleTexte(char c);
// A start that a spreadsheet reads as a formula or as the opening of a quoted cell: "=", "+",
// "-", "@" or a double quote, also behind the blanks an import may trim; a tab or a CR first.
bool DebutDeFormule(std::string_view AValue);
// A text cell that a spreadsheet shows as text: control characters become spaces, and a
// value starting with "=", "+", "-", "@", a tab, a CR or a double quote gets an apostrophe
// before it, so that it never runs as a formula nor opens a quoted cell.
std::string CelluleTexte(std::string AValue);

std::string Join(const std::vector<std::string>& parts, std::string_view sep);

} // namespace qv
