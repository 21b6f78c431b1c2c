/*
 * Checks the number reader tabl and the text scrambler encrypt/Decrypt by their results. tabl runs
 * against a table of inputs and against 2000 generated decimals, each read once bare and once with
 * blanks around it. The scrambler works with the settings last given to SetInstallation, so its
 * fixture installs them before each test, and the one test that empties them puts them back.
 */
#include "support/TestSupport.h"

#include "platform/InstallationSettings.h"
#include "store/Utools.h"
#include "store/Utoolscrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace qv::test {
namespace {

struct TablCase {
  std::string input;
  double want;
};

void PrintTo(const TablCase& c, std::ostream* os) { *os << c.input; }

class TablTest : public ::testing::TestWithParam<TablCase> {};

TEST_P(TablTest, Evaluates) {
  EXPECT_NEAR(tabl(GetParam().input), GetParam().want, 1e-9) << "input: [" << GetParam().input << "]";
}

// Text with no readable value is expected as 0, so the result alone does not tell "abc" from a
// real zero. Reading may also stop early: "12x3" gives 12 and "1.234,56" gives 1.234. Powers group
// from the left: "2^3^2" is 8^2 = 64, not 2^9 = 512.
INSTANTIATE_TEST_SUITE_P(
    Cases, TablTest,
    ::testing::Values(TablCase{"-1234.56", -1234.56}, TablCase{"12,50 €", 12.5}, TablCase{"+5", 5},
                      TablCase{".5", 0.5}, TablCase{",5", 0.5}, TablCase{"", 0}, TablCase{"abc", 0},
                      TablCase{"(3+4)*2", 14}, TablCase{"(3+4)", 0}, TablCase{"2*(3+4)", 0}, TablCase{"5/0", 0},
                      TablCase{"0.004/2", 0}, TablCase{"2^3", 8}, TablCase{"10^14", 0}, TablCase{"(-2)^2", 0},
                      TablCase{"5+-3", 2}, TablCase{"5--3", 8}, TablCase{"12 500", 0}, TablCase{"12+3", 15},
                      TablCase{"12 + 3", 0}, TablCase{"12x3", 12}, TablCase{"1.234,56", 1.234}, TablCase{"-.5", 0},
                      TablCase{"  7.25  ", 7.25}, TablCase{"2^3^2", 64}, TablCase{"1e3", 1000}, TablCase{"1ex5", 0},
                      TablCase{"-0.01", -0.01}, TablCase{"9/3", 3}, TablCase{"4*-2", -8}));

TEST(Tabl, DeepNestingIsUnreadableNotACrash) {
  EXPECT_EQ(tabl(std::string(200000, '(') + "1"), 0);
  EXPECT_EQ(tabl("((2))*3"), 6);
}

// A plain decimal is read at once: to the very value the evaluator gives the same text when
// it has to clean it first (a blank around it), sign of zero included.
TEST(Tabl, PlainDecimalsReadAsTheEvaluatorReadsThem) {
  std::vector<std::string> textes = {"0",      "-0",     "-0.00",  "007",        "12.50",
                                     "-1234.56", "0.1",  "-0.01",  "2500000.75", "123456789012345678901234567890",
                                     "0.00000000000000000000000000001", "9007199254740993", "-2.675"};
  // The fixed seed draws the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> chiffres(1, 12), chiffre(0, 9), signe(0, 1);
  for (int k = 0; k < 2000; ++k) {
    std::string t = signe(rng) ? "-" : "";
    for (int n = chiffres(rng); n > 0; --n) t += char('0' + chiffre(rng));
    if (signe(rng)) {
      t += '.';
      for (int n = chiffres(rng); n > 0; --n) t += char('0' + chiffre(rng));
    }
    textes.push_back(t);
  }
  for (const std::string& t : textes) {
    const double rapide = tabl(t), evalue = tabl(" " + t + " ");
    // Comparing bytes tells -0.0 from 0.0, which == holds equal.
    EXPECT_EQ(std::memcmp(&rapide, &evalue, sizeof rapide), 0) << t << " : " << rapide << " / " << evalue;
  }
  EXPECT_EQ(tabl("12."), 12);
  EXPECT_EQ(tabl("-.5"), 0);
}

class Scrambler : public ::testing::Test {
protected:
  void SetUp() override { SetInstallation(TestInstallation()); }
};

// "abc" is 61 62 63 in hex and "Qv7" is 51 76 37; XOR gives 30 14 54, whose base64 is "MBRU".
TEST_F(Scrambler, KnownAnswerAndRoundTrips) {
  // XOR with the first key characters "Qv7", then UTF-8, then base64.
  EXPECT_EQ(encrypt("abc"), "MBRU");
  EXPECT_EQ(Decrypt("MBRU"), "abc");
  for (const std::string& s : {std::string(), std::string("mot de passe"), std::string("Crédit à l'été ÿ"),
                              std::string(200, 'x')})
    EXPECT_EQ(Decrypt(encrypt(s)), s);
}

TEST_F(Scrambler, LongTextIsCutIntoLinesAndDecryptAcceptsAnyLayout) {
  const std::string s(120, 'z');
  const std::string e = encrypt(s);
  ASSERT_NE(e.find("\r\n"), std::string::npos);
  // 120 characters make at least 120 bytes, thus at least 160 in base64, enough to need a break
  // after the first 76.
  EXPECT_EQ(e.find("\r\n"), 76u);
  std::string joined = e;
  joined.erase(std::remove(joined.begin(), joined.end(), '\r'), joined.end());
  joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
  EXPECT_EQ(Decrypt(joined), s);
  EXPECT_EQ(Decrypt("  " + e + "  "), s);
}

TEST_F(Scrambler, CharacterAbove255DoesNotComeBack) {
  // The euro sign is U+20AC, beyond the one-byte range that the round trips above stay within.
  EXPECT_NE(Decrypt(encrypt("€")), "€");
}

TEST(ScramblerKey, MissingKeyIsAnError) {
  SetInstallation(InstallationSettings{});
  EXPECT_THROW(encrypt("x"), std::runtime_error);
  // The settings outlive this test, so the key is put back for whatever runs next.
  SetInstallation(TestInstallation());
}

} // namespace
} // namespace qv::test
