#include "platform/Windows1252.h"

#include <iconv.h>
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
} // namespace

std::string ToWindows1252(const std::string& utf8) {
  IconvHandle cd = Open("WINDOWS-1252", "UTF-8");
  std::string out;
  out.reserve(utf8.size());
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char buf[4096];
  while (inLeft > 0) {
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    const std::size_t r = iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &o, &oLeft);
    out.append(buf, sizeof buf - oLeft);
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // Unrepresentable or invalid: one "?" for the whole character.
      const std::size_t skip = std::min(inLeft, SequenceLength(static_cast<unsigned char>(*in)));
      out += '?';
      in += skip;
      inLeft -= skip;
    }
  }
  return out;
}

std::string FromWindows1252(const std::string& bytes) {
  IconvHandle cd = Open("UTF-8", "WINDOWS-1252");
  std::string out;
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char buf[4096];
  while (inLeft > 0) {
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    const std::size_t r = iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, &o, &oLeft);
    out.append(buf, sizeof buf - oLeft);
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      out += '?';
      ++in;
      --inLeft;
    }
  }
  return out;
}

} // namespace qv
