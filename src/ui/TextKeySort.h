#pragma once
// Ordering a column's stored texts for its header drop-down: each text with its first 32
// bytes as big-endian numbers, sorted most significant byte first, so a long list is mostly
// ordered by moving keys into buckets rather than by comparing the texts themselves.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::ui {

struct TextKey {
  std::array<std::uint64_t, 4> prefix;
  const std::string* text; // not owned: must outlive the key
  std::size_t source;      // the row that holds the text
};

TextKey MakeTextKey(const std::string& AText, std::size_t ASource);

// Byte (code point) order of the texts, equal texts by source.
bool TextKeyLess(const TextKey& A, const TextKey& B);
bool SameText(const TextKey& A, const TextKey& B);

// Sorts the keys in TextKeyLess order.
void SortTextKeys(std::vector<TextKey>& AKeys);

} // namespace qv::ui
