#include "platform/Windows1252.h"

#include <iconv.h>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace qv {

namespace {
struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle Open(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv indisponible");
  return IconvHandle(cd);
}

// Length of the UTF-8 sequence starting with byte c (1 for an invalid lead byte).
std::size_t SequenceLength(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// The bytes of the character at p that the target cannot hold, or of a broken sequence: its
// lead byte and the continuation bytes that follow it, never a byte that starts another
// character (a cut sequence before a line end leaves the line end).
std::size_t OctetsIllisibles(const char* p, std::size_t left) {
  const std::size_t n = std::min(left, SequenceLength(static_cast<unsigned char>(*p)));
  std::size_t k = 1;
  while (k < n && (static_cast<unsigned char>(p[k]) & 0xC0) == 0x80) ++k;
  return k;
}

// Converts through iconv; an input character the target cannot hold becomes one "?".
std::string Convert(const IconvHandle& cd, const std::string& in, bool utf8Input) {
  iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr); // initial state
  std::string out;
  out.reserve(in.size());
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char buf[4096];
  while (left > 0) {
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    const std::size_t r = iconv(static_cast<iconv_t>(cd.get()), &src, &left, &o, &oLeft);
    out.append(buf, sizeof buf - oLeft);
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      const std::size_t skip = utf8Input ? OctetsIllisibles(src, left) : std::size_t(1);
      out += '?';
      src += skip;
      left -= skip;
    }
  }
  return out;
}

} // namespace

// One descriptor per thread and direction: amounts of every fetched line pass through here.
std::string ToWindows1252(const std::string& utf8) {
  // ASCII reads the same in both: most texts need no conversion at all.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return utf8;
  thread_local const IconvHandle cd = Open("WINDOWS-1252", "UTF-8");
  return Convert(cd, utf8, true);
}

std::string FromWindows1252(const std::string& bytes) {
  thread_local const IconvHandle cd = Open("UTF-8", "WINDOWS-1252");
  return Convert(cd, bytes, false);
}

} // namespace qv
