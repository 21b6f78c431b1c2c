/*
 * Checks how typed amounts and dates are read, and how an account's initial balance is carried to
 * the start and the end of a period. The parsing tests go through tables of texts and fill the
 * output beforehand with a value no case expects, so a refusal must also reset it. The balance
 * tests put lines into a store in a temporary folder, then get the carried-over balance and the
 * final balance from a single call. Their amounts are chosen so that a line counted by mistake
 * changes the result visibly.
 */
#include "support/SyncTestData.h"
#include "support/TestSupport.h"
#include "sync/InitialBalance.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

TEST(TypedAmount, ParsesSeparatorsSignsAndLimits) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  };
  // One or two digits after the last separator are decimals, three are a group: "1.234,5" is
  // 1234.50 but "1.234" is 1234 and "1,234.567" is 1234567. No digit or four digits after it is
  // refused. Thirteen digits pass, fourteen do not. Two of the literals are cut in two because a
  // \x escape would otherwise swallow the digits that follow it.
  const Case cases[] = {
      {"1 234,56", true, 1234.56},
      {"1.234,5", true, 1234.50},
      {"1.234", true, 1234.00},
      {"1'000'000.00", true, 1000000.00},
      {"-12,3", true, -12.30},
      {",5", true, 0.50},
      {"+7", true, 7},
      {"1\xC2\xA0" "234,00", true, 1234},
      {"1\xE2\x80\xAF" "234\t", true, 1234},
      {"1,234.567", true, 1234567},
      {"12,", false, 0},
      {"1,2345", false, 0},
      {"1-2", false, 0},
      {"12 EUR", false, 0},
      {"+", false, 0},
      {"", false, 0},
      {"12€", false, 0},
      {"12345678901234", false, 0},
      {"1234567890123", true, 1234567890123.0},
  };
  for (const auto& c : cases) {
    // 99 is no case's result, so a refused text has to set the output to 0 and not just return
    // false.
    double v = 99;
    EXPECT_EQ(ParseMontantSaisi(c.text, v), c.ok) << c.text;
    EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
}

TEST(TypedDate, ParsesDayFirstOrYearFirst) {
  struct Case {
    std::string text;
    QDate date; // null: refused
  };
  const QDate mars5(2024, 3, 5);
  // A two-digit year is taken in the 2000s, spaces around the separators are ignored, and a day
  // that does not exist, such as 31/02, is refused like a missing or an extra part.
  const Case cases[] = {
      {"05/03/2024", mars5}, {"5-3-2024", mars5},    {"5.3.24", mars5},    {"2024-03-05", mars5},
      {" 5 / 3 / 2024 ", mars5}, {"31/02/2024", {}}, {"05/03", {}},        {"05/03/2024/1", {}},
      {"a/03/2024", {}},     {"", {}},
  };
  for (const auto& c : cases) {
    // Starts as a valid date, so a refusal must turn it into a null one.
    QDate d(1999, 1, 1);
    EXPECT_EQ(ParseDateSaisie(c.text, d), c.date.isValid()) << c.text;
    EXPECT_EQ(d, c.date) << c.text;
  }
}

// The period start comes first, the balance date second. The same day is allowed; a balance dated
// one day after the start is not.
TEST(CarryOver, AllowedFromABalanceDatedOnOrBeforeThePeriodStart) {
  EXPECT_TRUE(ReportAutorise(QDate(2024, 3, 1), QDate(2024, 3, 1)));
  EXPECT_TRUE(ReportAutorise(QDate(2024, 3, 2), QDate(2024, 3, 1)));
  EXPECT_FALSE(ReportAutorise(QDate(2024, 3, 1), QDate(2024, 3, 2)));
  EXPECT_FALSE(ReportAutorise(QDate(), QDate(2024, 3, 1)));
  EXPECT_FALSE(ReportAutorise(QDate(2024, 3, 1), QDate()));
  // 1899-12-30 is a valid QDate and lies before the start, so comparing dates would allow it: it
  // is refused as a case of its own.
  EXPECT_FALSE(ReportAutorise(QDate(2024, 3, 1), QDate(1899, 12, 30)));
}

class CarryOverStore : public ::testing::Test {
protected:
  TempProgramFolder folder;
  std::unique_ptr<TDataModule1> dm = OpenStore(folder);
  long long Add(const std::string& id, const std::string& acc, const std::string& date, double amount,
                const std::string& desc, int supprimee = 0) {
    StoredLine l;
    l.id_bridge = id, l.iban = "FR76SOLDE", l.account_id = acc, l.date = date, l.amount = amount;
    l.description = desc, l.supprimee = supprimee;
    return AddStored(dm->Db(), l);
  }
  std::pair<double, double> Compute(QDate solde, QDate mini, QDate maxi, double initial = 100.0) {
    double report = -1, final = -1;
    CalculerReportEtSoldeFinal(dm->Db(), "FR76SOLDE", initial, solde, mini, maxi, report, final);
    return {report, final};
  }
};

// A line on the first day of the period belongs to the period: the carry-over stays at 100 and the
// final balance is 100 - 30 = 70.
TEST_F(CarryOverStore, TheBalanceDayLineCountsInTheFinalBalanceOnly) {
  Add("l1", "100", "2024-03-01", -30.00, "LOYER");
  EXPECT_EQ(Compute(QDate(2024, 3, 1), QDate(2024, 3, 1), QDate(2024, 3, 31)), std::make_pair(100.0, 70.0));
}

TEST_F(CarryOverStore, PeriodsBeforeAroundAndAfterTheBalanceDate) {
  Add("l1", "100", "2024-01-10", -10.10, "A");
  Add("l2", "100", "2024-02-15", 20.20, "B");
  Add("l3", "100", "2024-03-01", -30.00, "C");
  Add("l4", "100", "2024-03-20", 0.125, "D");    // 12 cents, half to even
  Add("del", "100", "2024-03-05", -999, "E", 1); // deleted by a correction
  Add("nodate", "100", "", -999, "F");
  Add("t0", "100", "2024-03-10", -5.00, "PRESSE");
  // Same date, amount and label as t0 under another account_id of the same IBAN: the pair must
  // count as one -5.00, not as -10.00.
  Add("twin", "200", "2024-03-10", -5.00, "PRESSE"); // twin of t0 through a later channel
  // Still pending at the bank: in neither its balance nor any file.
  const long long pending = Add("pending", "100", "2024-03-25", -999, "G");
  dm->Db().exec("UPDATE T_ECRITURES SET future = 1 WHERE ecriture_id = " + std::to_string(pending));
  const QDate solde(2024, 3, 1);
  // After: the lines from the balance day up to the bounds are added.
  auto [r1, f1] = Compute(solde, QDate(2024, 3, 15), QDate(2024, 3, 31));
  // The carry-over stops the day before the period, 14 March: l3 and t0 count and give 65.00. The
  // line of 20 March joins only the final balance, 65.12.
  EXPECT_DOUBLE_EQ(r1, 100.0 - 30.00 - 5.00);
  EXPECT_DOUBLE_EQ(f1, 100.0 - 30.00 - 5.00 + 0.12);
  // Before: the final balance is the initial one minus the lines from the day after the
  // period's end up to the day before the balance date.
  auto [r2, f2] = Compute(solde, QDate(2024, 1, 1), QDate(2024, 1, 31));
  EXPECT_DOUBLE_EQ(r2, 100.0 + 10.10 - 20.20);
  // Going back from 1 March to 31 January takes off l2 alone, giving 79.80; l3 is on the balance
  // day and is left out. Taking off January's -10.10 as well gives the carry-over, 89.90.
  EXPECT_DOUBLE_EQ(f2, 100.0 - 20.20);
}

// Without an IBAN there are no lines to add, so both outputs must be exactly the amount given,
// hence the plain equality.
TEST_F(CarryOverStore, WithoutIbanTheOutputsHoldTheInitialBalance) {
  double report = 0, final = 0;
  CalculerReportEtSoldeFinal(dm->Db(), "", 42.5, QDate(2024, 1, 1), QDate(2024, 1, 1), QDate(2024, 1, 31), report,
                             final);
  EXPECT_EQ(report, 42.5);
  EXPECT_EQ(final, 42.5);
}

} // namespace
} // namespace qv::test
