/*
 * Sorts texts in byte order while reading the texts themselves as little as possible. MakeTextKey
 * packs the first 32 bytes into four integers, and SortTextKeys hands the keys to SortRange, which
 * spreads them into 256 buckets one byte at a time and recurses into the buckets. TextKeyLess
 * finishes small or undecided ranges by comparing whole texts.
 */
#include "ui/TextKeySort.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qv::ui {

namespace {

// Reads eight bytes from the offset as a big-endian number, so integer order is byte order.
// Missing bytes count as zero: "ab" at offset 0 gives 0x6162000000000000.
std::uint64_t Prefix(const std::string& s, std::size_t from) {
  std::uint64_t v = 0;
  if (s.size() >= from + 8) {
    std::memcpy(&v, s.data() + from, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }
  std::size_t k = from;
  for (; k < s.size(); ++k) v = (v << 8) | static_cast<unsigned char>(s[k]);
  // With no byte left the shift would be 64 or more, which is undefined, so that case returns
  // zero.
  return k > from ? v << (8 * (from + 8 - k)) : 0;
}

// Small buckets, and keys alike over their whole prefix, are left to TextKeyLess.
// [ABegin, AEnd) agree on their first ADepth bytes.
void SortRange(TextKey* ABegin, TextKey* AEnd, std::size_t ADepth, TextKey* AScratch) {
  constexpr std::size_t kPrefixBytes = sizeof(TextKey::prefix);
  while (true) {
    const std::size_t n = std::size_t(AEnd - ABegin);
    if (n < 48 || ADepth >= kPrefixBytes) {
      std::sort(ABegin, AEnd, TextKeyLess);
      return;
    }
    const auto byte = [ADepth](const TextKey& k) {
      return std::size_t(k.prefix[ADepth / 8] >> (56 - 8 * (ADepth % 8))) & 0xff;
    };
    std::array<std::size_t, 257> at{};
    for (const TextKey* k = ABegin; k != AEnd; ++k) ++at[byte(*k) + 1];
    if (at[byte(*ABegin) + 1] == n) { // one bucket: nothing to move at this byte
      ++ADepth;
      continue;
    }
    for (std::size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
    // The scatter below advances at, so the bucket starts are kept apart for the recursion.
    const std::array<std::size_t, 257> start = at;
    for (const TextKey* k = ABegin; k != AEnd; ++k) AScratch[at[byte(*k)]++] = *k;
    std::copy(AScratch, AScratch + n, ABegin);
    // Bucket 0 holds texts that ended here (or hold a zero byte): only TextKeyLess tells them apart.
    if (start[1] > 1) std::sort(ABegin, ABegin + start[1], TextKeyLess);
    for (std::size_t b = 1; b < 256; ++b)
      if (start[b + 1] - start[b] > 1) SortRange(ABegin + start[b], ABegin + start[b + 1], ADepth + 1, AScratch);
    return;
  }
}

} // namespace

TextKey MakeTextKey(const std::string& AText, std::size_t ASource) {
  return TextKey{{Prefix(AText, 0), Prefix(AText, 8), Prefix(AText, 16), Prefix(AText, 24)}, &AText, ASource};
}

bool TextKeyLess(const TextKey& A, const TextKey& B) {
  for (std::size_t k = 0; k < A.prefix.size(); ++k)
    if (A.prefix[k] != B.prefix[k]) return A.prefix[k] < B.prefix[k];
  const int c = A.text->compare(*B.text);
  return c != 0 ? c < 0 : A.source < B.source;
}

bool SameText(const TextKey& A, const TextKey& B) { return A.prefix == B.prefix && *A.text == *B.text; }

void SortTextKeys(std::vector<TextKey>& AKeys) {
  if (AKeys.size() < 2) return;
  // One scratch buffer serves the whole recursion, since a range copies its result back before
  // recursing.
  std::vector<TextKey> scratch(AKeys.size());
  SortRange(AKeys.data(), AKeys.data() + AKeys.size(), 0, scratch.data());
}

} // namespace qv::ui
