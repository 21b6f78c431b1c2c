/*
 * Checks the per-account summary that ChargerExportEnMemTable builds beside the loaded lines:
 * totals, date range, carry-over and final balance. The tests store accounts and lines, run a
 * load, then read the summary rows and the two balance counters from the data module. Where a test
 * loads several times, the summary is read again after the load, since it describes the latest
 * one.
 */
#include "export/ExportRecap.h"
#include "export/ExportSelection.h"
#include "ExportFixture.h"

namespace qv::test {
namespace {

class ExportRecapTest : public ExportFixture {
protected:
  // at() throws on a missing row, so an empty summary fails the test instead of reading out of
  // range.
  const TRecapCompteExport& Recap(std::size_t i = 0) { return dm().kMemetablerecapcomptesexport.rows.at(i); }
};

TEST_F(ExportRecapTest, InitialBalanceWithoutDateGivesNoCarryOver) {
  Compte("FRA", "checking", "Banque A", 1000.0, {}, "Client A");
  Ajouter({.iban = "FRA", .date = "2024-03-02", .amount = 50, .updated_at = "2024-03-02T00:00:00Z"});
  Ajouter({.iban = "FRA", .date = "2024-03-09", .amount = -20, .updated_at = "2024-03-10T00:00:00Z"});
  // A line without date counts in the totals and the number of lines, but leaves the date range
  // alone.
  Ajouter({.iban = "FRA", .date = "", .amount = -0.1, .updated_at = "2024-01-01"});
  ASSERT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", false, "NOCARD"), 3);
  ASSERT_EQ(dm().kMemetablerecapcomptesexport.rows.size(), 1u);
  const auto& r = Recap();
  EXPECT_EQ(r.iban, "FRA");
  EXPECT_EQ(r.type_compte, "checking");
  EXPECT_EQ(r.nom_banque, "Banque A");
  EXPECT_EQ(r.client_raison_sociale, "Client A");
  EXPECT_EQ(r.observation, "obs");
  EXPECT_EQ(r.Date_mini, QDate(2024, 3, 2));
  EXPECT_EQ(r.Date_maxi, QDate(2024, 3, 9));
  EXPECT_EQ(r.Nbre_ecritures, 3);
  EXPECT_EQ(r.updated_at, "2024-03-10T00:00:00Z");
  EXPECT_DOUBLE_EQ(r.TotalDebit, 20.1);
  EXPECT_DOUBLE_EQ(r.TotalCredit, 50);
  // 1000 + 50 - 20 - 0.1: the initial balance enters this sum even without a date.
  EXPECT_DOUBLE_EQ(r.Solde_reconstitue_a_date_maxi, 1029.9);
  // Without its date the balance cannot be placed in time, so there is neither carry-over nor
  // final balance.
  EXPECT_FALSE(r.Report.has_value());
  EXPECT_FALSE(r.Solde_final.has_value());
  EXPECT_EQ(dm().NbComptesSoldeInitial, 0);
  EXPECT_EQ(dm().NbComptesSoldeIncomplet, 0);
}

TEST_F(ExportRecapTest, CarryOverAndReconciliation) {
  // Balance 100.00 at the start of 1 March.
  Compte("FRA", "checking", "Banque A", 100.0, "2024-03-01");
  // Dated before the balance, which already contains it; adding this 5 again would give 84.84
  // instead of 79.84.
  Ajouter({.iban = "FRA", .date = "2024-02-20", .amount = 5});
  Ajouter({.iban = "FRA", .date = "2024-03-01", .amount = -30});
  // Already exported: a plain export leaves it out, yet it still moves the real balance.
  Ajouter({.iban = "FRA", .date = "2024-03-10", .amount = 12.34, .date_export = "2024-04-01"});
  Ajouter({.iban = "FRA", .date = "2024-03-20", .amount = -2.5});

  struct Case {
    std::string dmin;
    bool inclure;
    bool report;
    double reportValue, soldeFinal;
    int incomplet;
  };
  // The final balance is 100 - 30 + 12.34 - 2.5 = 79.84. In the first case the selection gives
  // only 100 - 30 - 2.5 = 67.5, hence one incomplete account. Starting on 2 March, the -30 of the
  // day before moves into the carry-over: 100 - 30 = 70.
  const Case cases[] = {
      // Start on the balance day: carry-over 100, the exported line missing from a plain export.
      {"01/03/2024", false, true, 100.0, 79.84, 1},
      {"01/03/2024", true, true, 100.0, 79.84, 0},
      // A start before the balance date: no carry-over.
      {"29/02/2024", true, false, 0, 0, 0},
      // Without start date the first selected date (20 February) plays the start: no carry-over.
      {"", true, false, 0, 0, 0},
      {"02/03/2024", true, true, 70.0, 79.84, 0},
  };
  for (const auto& c : cases) {
    ChargerExportEnMemTable(dm(), "FRA", c.dmin, "31/03/2024", "", c.inclure, "");
    const auto& r = Recap();
    EXPECT_EQ(r.Report.has_value(), c.report) << c.dmin;
    EXPECT_EQ(dm().NbComptesSoldeInitial, c.report ? 1 : 0) << c.dmin;
    EXPECT_EQ(dm().NbComptesSoldeIncomplet, c.incomplet) << c.dmin << " " << c.inclure;
    // Without a carry-over the optionals are empty and must not be dereferenced.
    if (c.report) {
      EXPECT_DOUBLE_EQ(*r.Report, c.reportValue) << c.dmin;
      EXPECT_DOUBLE_EQ(*r.Solde_final, c.soldeFinal) << c.dmin;
      // Holds in the first case too, so this balance counts the exported line that the selection
      // lacks.
      EXPECT_DOUBLE_EQ(r.Solde_reconstitue_a_date_maxi, c.soldeFinal);
    }
  }
}

// In doubles 0.1 + 0.2 - 0.3 leaves about 5.6e-17, so a direct comparison with 0 would report a
// gap that does not exist.
TEST_F(ExportRecapTest, OneCentDoesNotReconcile) {
  Compte("FRA", "checking", "Banque A", 0.0, "2024-03-01");
  Ajouter({.iban = "FRA", .date = "2024-03-05", .amount = 0.1});
  Ajouter({.iban = "FRA", .date = "2024-03-05", .amount = 0.2});
  Ajouter({.iban = "FRA", .date = "2024-03-06", .amount = -0.3});
  ChargerExportEnMemTable(dm(), "FRA", "01/03/2024", "", "", true, "");
  EXPECT_EQ(dm().NbComptesSoldeIncomplet, 0); // 0.1 + 0.2 - 0.3 in cents is exactly 0
  // Exported, so the plain load below misses it: the selection gives 0.00 and the stored lines
  // -0.01.
  Ajouter({.iban = "FRA", .date = "2024-03-06", .amount = -0.01, .date_export = "2024-04-01"});
  ChargerExportEnMemTable(dm(), "FRA", "01/03/2024", "", "", false, "");
  EXPECT_EQ(dm().NbComptesSoldeIncomplet, 1);
}

TEST_F(ExportRecapTest, RowsPerIbanGreaterFirstAndEmptyIbanNowhere) {
  Compte("FRA");
  Ajouter({.iban = "FRA"});
  Ajouter({.iban = "FRB", .amount = 3}); // no account row: empty values, no carry-over
  Ajouter({.iban = "", .amount = 7});
  const long long before = LastLogId();
  // Three lines are loaded but two summary rows follow, as the line without IBAN belongs to no
  // account.
  ASSERT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", false, ""), 3);
  ASSERT_EQ(dm().kMemetablerecapcomptesexport.rows.size(), 2u);
  EXPECT_EQ(Recap(0).iban, "FRB");
  EXPECT_EQ(Recap(0).nom_banque, "");
  // With no account row the opening balance counts as 0, which leaves the line's own 3.
  EXPECT_DOUBLE_EQ(Recap(0).Solde_reconstitue_a_date_maxi, 3);
  EXPECT_EQ(Recap(1).iban, "FRA");
  EXPECT_EQ(Recap(1).Nbre_ecritures, 1);
  EXPECT_EQ(LogsAfter(before).front(), "Récap export : 2 compte(s)");
}

} // namespace
} // namespace qv::test
