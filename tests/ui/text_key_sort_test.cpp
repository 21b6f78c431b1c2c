#include "ui/TextKeySort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qv::ui;

// Reference order: the texts' bytes taken as unsigned, then the row.
bool ReferenceLess(const TextKey& a, const TextKey& b) {
  const std::string& x = *a.text;
  const std::string& y = *b.text;
  const bool shorter = x.size() < y.size();
  const std::size_t n = shorter ? x.size() : y.size();
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
  if (x.size() != y.size()) return shorter;
  return a.source < b.source;
}

std::vector<std::size_t> SortedSources(const std::vector<std::string>& texts, bool radix) {
  std::vector<TextKey> keys;
  for (std::size_t i = 0; i < texts.size(); ++i) keys.push_back(MakeTextKey(texts[i], i));
  if (radix)
    SortTextKeys(keys);
  else
    std::sort(keys.begin(), keys.end(), ReferenceLess);
  std::vector<std::size_t> out;
  for (const auto& k : keys) out.push_back(k.source);
  return out;
}

// Texts drawn from a few stems so that long common prefixes, ties and short texts meet.
std::vector<std::string> Draw(std::size_t count, unsigned seed) {
  const std::vector<std::string> stems = {
      "",
      "CB CARREFOUR",
      "CB CARREFOUR 12/03 PARIS 15EME ARRONDISSEMENT",
      "PRLV SEPA EDF CLIENTS PARTICULIERS REF 0001",
      "PRLV SEPA EDF CLIENTS PARTICULIERS REF 0001 ",
      "\xc3\x89" "CHEANCE PRET",   // "É": a byte above 0x7F sorts after ASCII
      std::string("VIR\0NUL", 7), // a zero byte inside the text
      "z",
  };
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string t = stems[rng() % stems.size()];
    const unsigned tail = rng() % 4;
    for (unsigned k = 0; k < tail; ++k) t += static_cast<char>("0A a\x7f\x80\xff"[rng() % 7]);
    out.push_back(t);
  }
  return out;
}

TEST(TextKeySort, OrdersLikeABytewiseComparisonWithTiesBySource) {
  struct Case {
    std::size_t count;
    unsigned seed;
  };
  // Below and above the size where buckets take over from comparisons, and a long list.
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{47, 3}, Case{48, 4}, Case{500, 5}, Case{20000, 6}}) {
    const auto texts = Draw(c.count, c.seed);
    EXPECT_EQ(SortedSources(texts, true), SortedSources(texts, false)) << c.count << " texts";
  }
}

TEST(TextKeySort, TellsApartTextsThatDifferOnlyAfterTheirPrefix) {
  const std::string common(40, 'X');
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) texts.push_back(common + std::to_string(99 - i));
  texts.push_back(common);
  texts.push_back(common + "5"); // the same text as row 94: after it
  const auto order = SortedSources(texts, true);
  EXPECT_EQ(order, SortedSources(texts, false));
  EXPECT_EQ(order.front(), 100u) << "the shortest text first";
  const auto five = std::find(order.begin(), order.end(), 94u);
  ASSERT_NE(five, order.end());
  EXPECT_EQ(*(five + 1), 101u);
  EXPECT_TRUE(SameText(MakeTextKey(texts[94], 94), MakeTextKey(texts[101], 101)));
  EXPECT_FALSE(SameText(MakeTextKey(texts[94], 94), MakeTextKey(texts[0], 0)));
}

} // namespace
