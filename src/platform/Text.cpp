/*
 * Works on UTF-8 text byte by byte, without locale or tables. Character counts and cuts rest on
 * one test: a byte of the form 10xxxxxx continues a character, and any other byte starts one. Case
 * changes touch only a-z and A-Z, so accented letters pass through unchanged. The last functions
 * check UTF-8 sequences strictly and make values harmless as spreadsheet cells. Nothing is shared
 * between calls.
 */
#include "platform/Text.h"

#include <cstring>

namespace qv {

namespace {
// The unsigned type matters: where char is signed, the bytes of an accented letter would be
// negative, hence below 0x20, and would be trimmed as blanks.
bool IsBlank(unsigned char c) { return c <= 0x20; }
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
char Up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
char Low(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Byte offset of character index `n`, or s.size() when the text is shorter.
std::size_t ByteOffset(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size()) {
    if (!IsContinuation(static_cast<unsigned char>(s[i]))) {
      if (count == n) return i;
      ++count;
    }
    ++i;
  }
  return s.size();
}
} // namespace

std::string TrimLeft(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(0, e));
}

// The result points into the caller's bytes and is valid only as long as they are. For an
// all-blank text b reaches e, the second loop does not run, and the view is empty.
std::string_view TrimView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsBlank(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Up(c);
  return r;
}

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Low(c);
  return r;
}

// Comparing sizes first is enough because Up never changes a length. "É" and "é" count as
// different.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Up(a[i]) != Up(b[i])) return false;
  return true;
}

bool ContainsTextAscii(std::string_view haystack, std::string_view needle) {
  return UpperAscii(haystack).find(UpperAscii(needle)) != std::string::npos;
}

bool StartsWithTextAscii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameTextAscii(s.substr(0, prefix.size()), prefix);
}

std::size_t CharCount(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if (!IsContinuation(static_cast<unsigned char>(c))) ++n;
  return n;
}

std::string LeftChars(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, ByteOffset(s, n)));
}

// The second offset is counted from the start of rest, not of s. "héllo" with from 1 and n 2: b is
// 1, the offset in "éllo" is 3 bytes, giving "él".
std::string MidChars(std::string_view s, std::size_t from, std::size_t n) {
  const std::size_t b = ByteOffset(s, from);
  std::string_view rest = s.substr(b);
  if (n == std::string::npos) return std::string(rest);
  return std::string(rest.substr(0, ByteOffset(rest, n)));
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would not end.
  if (from.empty()) return s;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Resumes after the inserted text, so a replacement that holds the pattern ("a" by "aa") is
    // not replaced again.
    pos += to.size();
  }
  return s;
}

// Gives one part more than there are separators: "a;;b" gives "a", "" and "b", and an empty text
// gives one empty part.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string r;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) r += sep;
    r += parts[i];
  }
  return r;
}

// APos must be inside the text, since its byte is read unchecked.
std::size_t Utf8Sequence(std::string_view AText, std::size_t APos, std::size_t& AInvalid) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(AText[i]); };
  const unsigned char c = b(APos);
  // The lead byte gives the length and the range of the second byte (Unicode table 3-7).
  const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  const unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  const unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  AInvalid = 1;
  if (len == 0) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (APos + k >= AText.size()) return 0;
    const unsigned char x = b(APos + k);
    if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) return 0;
    // Bytes accepted so far plus the lead: E2 82 41 stops at 41 with AInvalid 2, so the caller can
    // resume on the 41.
    AInvalid = k + 1;
  }
  return len;
}

bool EstControleTexte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool DebutDeFormule(std::string_view AValue) {
  if (AValue.empty()) return false;
  if (AValue[0] == '\t' || AValue[0] == '\r') return true;
  std::size_t i = 0;
  while (i < AValue.size() && (AValue[i] == ' ' || EstControleTexte(AValue[i]))) ++i;
  // strchr would also match a zero byte, as the end of its list, but the loop above has already
  // skipped those as control characters.
  return i < AValue.size() && std::strchr("=+-@\"", AValue[i]) != nullptr;
}

std::string CelluleTexte(std::string AValue) {
  // Tested before control characters are replaced: a leading tab would by then be a space and go
  // unnoticed. "\tabc" becomes "' abc".
  if (DebutDeFormule(AValue)) AValue.insert(AValue.begin(), '\'');
  for (char& c : AValue)
    if (EstControleTexte(c)) c = ' ';
  return AValue;
}

} // namespace qv
