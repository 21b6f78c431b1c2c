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

// A line without a date is shown and counted, yet lies in no period and in no file: it does not
// make the account look as if lines of the period were missing.
TEST_F(ExportRecapTest, ALineWithoutDateDoesNotFlagTheBalanceCheck) {
  Compte("FRD", "checking", "Banque D", 200.0, "2024-03-01");
  Ajouter({.iban = "FRD", .date = "2024-03-04", .amount = 40});
  Ajouter({.iban = "FRD", .date = "2024-03-08", .amount = -15.25});
  Ajouter({.iban = "FRD", .date = "", .amount = -9.99});
  ASSERT_EQ(ChargerExportEnMemTable(dm(), "FRD", "", "", "", false, "NOCARD"), 3);
  const auto& r = Recap();
  EXPECT_EQ(r.Nbre_ecritures, 3);
  EXPECT_DOUBLE_EQ(r.TotalDebit, 25.24);
  ASSERT_TRUE(r.Report.has_value());
  EXPECT_DOUBLE_EQ(*r.Report, 200.0);
  EXPECT_DOUBLE_EQ(*r.Solde_final, 224.75);
  EXPECT_EQ(dm().NbComptesSoldeIncomplet, 0);
  // An exported line missing from the selection is still seen beside it.
  Ajouter({.iban = "FRD", .date = "2024-03-06", .amount = -1, .date_export = "2024-03-07"});
  ChargerExportEnMemTable(dm(), "FRD", "", "", "", false, "NOCARD");
  EXPECT_DOUBLE_EQ(*Recap().Solde_final, 223.75);
  EXPECT_EQ(dm().NbComptesSoldeIncomplet, 1);
}

// The figures below are worked out by hand from the lines, in cents.
class RequestedPeriodTest : public ExportRecapTest {
protected:
  void SetUp() override {
    ExportRecapTest::SetUp();
    // Balance 59,291.76 at the start of 5 September 2027.
    Compte("FRX", "checking", "Banque X", 59291.76, "2027-09-05");
    Ajouter({.iban = "FRX", .date = "2027-09-04", .amount = 500, .date_export = "2027-09-10"});
    Ajouter({.iban = "FRX", .date = "2027-09-05", .amount = -20000});
    Ajouter({.iban = "FRX", .date = "2027-10-15", .amount = -5000});
    Ajouter({.iban = "FRX", .date = "2027-11-30", .amount = 2431.79});
    // Balance at the start of 1 December: 36,723.55. December, already exported: 130 lines,
    // 129 x -45.00 and one -94.17, -5,899.17 in all; balance at the start of January 30,824.38.
    for (int i = 0; i < 129; ++i) {
      const std::string jour = (i % 30 + 1 < 10 ? "0" : "") + std::to_string(i % 30 + 1);
      Ajouter({.iban = "FRX", .date = "2027-12-" + jour, .amount = -45, .date_export = "2028-01-02"});
    }
    Ajouter({.iban = "FRX", .date = "2027-12-31", .amount = -94.17, .date_export = "2028-01-02"});
    // January, never exported: +1,249.60; balance at the end of January 32,073.98.
    Ajouter({.iban = "FRX", .date = "2028-01-03", .amount = 1500});
    Ajouter({.iban = "FRX", .date = "2028-01-31", .amount = -250.40});
    // February's first lines already exported: -123.45; balance at the end of 15 February 31,950.53.
    Ajouter({.iban = "FRX", .date = "2028-02-10", .amount = -100, .date_export = "2028-02-14"});
    Ajouter({.iban = "FRX", .date = "2028-02-12", .amount = -23.45, .date_export = "2028-02-14"});
  }
};

TEST_F(RequestedPeriodTest, LinesMissingAtEitherEdgeOfTheRequestedPeriodFlagTheAccount) {
  struct Case {
    std::string dmin, dmax;
    bool inclure;
    int lignes;
    double report, soldeFinal;
    int incomplet;
  };
  const Case cases[] = {
      // December missing from a plain export of December and January: the first month.
      {"01/12/2027", "31/01/2028", false, 2, 36723.55, 32073.98, 1},
      {"01/12/2027", "31/01/2028", true, 132, 36723.55, 32073.98, 0},
      // The first days of February missing: the last days of the period.
      {"01/01/2028", "15/02/2028", false, 2, 30824.38, 31950.53, 1},
      {"01/01/2028", "15/02/2028", true, 4, 30824.38, 31950.53, 0},
      // Nothing missing in January alone; an open end keeps the last selected date.
      {"01/01/2028", "31/01/2028", false, 2, 30824.38, 32073.98, 0},
      {"01/01/2028", "", false, 2, 30824.38, 32073.98, 0},
      // Without requested dates the selected lines' own dates bound the check, as before:
      // from 5 September, the exported December inside the span is seen.
      {"", "", false, 5, 59291.76, 32073.98, 1},
  };
  for (const auto& c : cases) {
    const std::string nom = c.dmin + ".." + c.dmax + (c.inclure ? " reexport" : "");
    ASSERT_EQ(ChargerExportEnMemTable(dm(), "FRX", c.dmin, c.dmax, "", c.inclure, "NOCARD"), c.lignes) << nom;
    const auto& r = Recap();
    ASSERT_TRUE(r.Report.has_value()) << nom;
    EXPECT_EQ(r.Nbre_ecritures, c.lignes) << nom;
    EXPECT_DOUBLE_EQ(*r.Report, c.report) << nom;
    EXPECT_DOUBLE_EQ(*r.Solde_final, c.soldeFinal) << nom;
    EXPECT_EQ(dm().NbComptesSoldeInitial, 1) << nom;
    EXPECT_EQ(dm().NbComptesSoldeIncomplet, c.incomplet) << nom;
  }
  // The selected span stays the lines' own.
  ChargerExportEnMemTable(dm(), "FRX", "01/12/2027", "31/01/2028", "", false, "NOCARD");
  EXPECT_EQ(Recap().Date_mini, QDate(2028, 1, 3));
  EXPECT_EQ(Recap().Date_maxi, QDate(2028, 1, 31));
  EXPECT_EQ(dm().DateFinDemandee, QDate(2028, 1, 31));
}

// A pending line is in the window's selection, never in a file nor in the bank's balance.
TEST_F(ExportRecapTest, PendingLinesStayOutOfTheBalanceAndAreTotalledApart) {
  Compte("FRP", "checking", "Banque P", 1000.0, "2028-02-01");
  // Eight booked lines: credits 184.07, debits 139.79, net 44.28.
  for (const auto& [date, montant] : std::vector<std::pair<std::string, double>>{
           {"2028-02-01", 120}, {"2028-02-05", -35.5}, {"2028-02-14", -12.3}, {"2028-02-29", 48.9},
           {"2028-03-02", -60}, {"2028-03-10", -9.99}, {"2028-03-18", 15.17}, {"2028-03-25", -22}})
    Ajouter({.iban = "FRP", .date = date, .amount = montant});
  Ajouter({.iban = "FRP", .date = "2028-03-30", .amount = -7.77, .future = 1});

  for (const bool pourExport : {false, true}) {
    const int lignes = ChargerExportEnMemTable(dm(), "FRP", "01/02/2028", "31/03/2028", "", false, "NOCARD",
                                               pourExport);
    EXPECT_EQ(lignes, pourExport ? 8 : 9);
    ASSERT_EQ(dm().kMemetablerecapcomptesexport.rows.size(), 1u);
    const auto& r = Recap();
    EXPECT_EQ(r.Nbre_ecritures, 8) << pourExport;
    EXPECT_DOUBLE_EQ(r.TotalCredit, 184.07) << pourExport;
    EXPECT_DOUBLE_EQ(r.TotalDebit, 139.79) << pourExport;
    EXPECT_EQ(r.Date_maxi, QDate(2028, 3, 25)) << pourExport;
    ASSERT_TRUE(r.Report.has_value());
    EXPECT_DOUBLE_EQ(*r.Report, 1000.0);
    EXPECT_DOUBLE_EQ(*r.Solde_final, 1044.28) << pourExport;
    EXPECT_DOUBLE_EQ(r.Solde_reconstitue_a_date_maxi, 1044.28);
    EXPECT_EQ(dm().NbComptesSoldeIncomplet, 0) << pourExport;
    EXPECT_EQ(r.Nbre_a_venir, pourExport ? 0 : 1);
    EXPECT_DOUBLE_EQ(r.Total_a_venir, pourExport ? 0.0 : -7.77);
  }
  // Once booked, the line counts like any other.
  db().exec("UPDATE T_ECRITURES SET future = 0 WHERE iban = 'FRP' AND date_ecriture = '2028-03-30'");
  ChargerExportEnMemTable(dm(), "FRP", "01/02/2028", "31/03/2028", "", false, "NOCARD", true);
  EXPECT_EQ(Recap().Nbre_ecritures, 9);
  EXPECT_DOUBLE_EQ(*Recap().Solde_final, 1036.51);
  EXPECT_EQ(dm().NbComptesSoldeIncomplet, 0);
}

} // namespace
} // namespace qv::test
