/*
 * Drives the persistence step end to end against an SQLite store opened in a temporary folder,
 * then compares the tables, the in-memory history, the counters and the log with expected values.
 * Most tests fill the buffer FDMemTable1 through Process, which hands it to Traiter_FDMemTable1;
 * two call lower routines directly, and one checks the functional key with no store at all. The
 * data module lives as long as a test, so the history of one Process call decides what counts as a
 * duplicate in the next. A test that wants a fresh program run on the same store must empty that
 * history itself.
 */
#include "platform/DateForms.h"
#include "store/DataModule.h"
#include "support/SyncTestData.h"
#include "support/TestSupport.h"
#include "sync/Persistence.h"
#include "sync/Twins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

namespace qv::test {
namespace {

using Table = std::vector<std::vector<std::string>>;

// The key joins four parts with a bar: IBAN trimmed and upper-cased, ISO day, amount with two
// decimals and a comma, and description upper-cased with punctuation turned into single spaces.
TEST(FunctionalKey, NormalisesIbanDateAmountAndDescription) {
  struct Case {
    const char* iban;
    const char* date;
    double amount;
    const char* desc;
    const char* key;
  };
  // The rows pin the edges. An empty date gives 1899-12-30, day zero of Delphi's TDateTime. 0.125
  // is an exact binary tie and comes out as 0,12, not 0,13. -0.001 rounds to 0,00 without a minus
  // sign, so it shares a key with a true zero. "a...b" becomes "A B", because a run of punctuation
  // counts as one space.
  const Case cases[] = {
      {"  fr76abc ", "2024-03-05", -12.5, " Prlv. SEPA - l'eau,  du  port ", "FR76ABC|2024-03-05|-12,50|PRLV SEPA L EAU DU PORT"},
      {"FR76", "", 0.125, "x", "FR76|1899-12-30|0,12|X"},
      {"FR76", "2024-01-31", -0.001, "", "FR76|2024-01-31|0,00|"},
      {"FR76", "2024-01-31", 1234567.891, "a...b", "FR76|2024-01-31|1234567,89|A B"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleNormalisee(c.iban, ParseIsoDate(c.date), c.amount, c.desc), c.key) << c.key;
}

// Gives each test its own store with two known accounts, and short helpers to run the step and
// read back the result.
class PersistenceTest : public ::testing::Test {
protected:
  // Must stay declared before dm: the store is opened inside this folder, and members are
  // destroyed in reverse order, so the database is closed before the folder object goes.
  TempProgramFolder folder;
  std::unique_ptr<TDataModule1> dm = OpenStore(folder);
  SQLite::Database& db() { return dm->Db(); }
  void SetUp() override {
    // This login comes back in the user_import column of the rows written, which several expected
    // tables compare.
    dm->user_courant_login = "TESTEUR";
    // An IBAN needs a row in T_COMPTES before its lines can be stored. FR76A and FR76B have one
    // from the start; a test that uses another IBAN adds it, or leaves it out on purpose.
    AddCompte(db(), "FR76A");
    AddCompte(db(), "FR76B");
  }
  // Replaces the whole content of the buffer, so nothing is left from an earlier call, then runs
  // the step. The result is the number of lines newly stored: duplicates, updates and refused
  // lines do not count.
  int Process(std::vector<TLigneBancaire> rows, const TOptionsTraitement& o = {}) {
    dm->FDMemTable1.rows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return Traiter_FDMemTable1(*dm, "", "", "", o);
  }
  // The table name is joined into the SQL text because SQLite cannot bind an identifier as a
  // parameter.
  long long Count(const std::string& table) { return CountRows(db(), "SELECT COUNT(*) FROM " + table); }
  // Sorted by ecriture_id, so a comparison with this list checks the order of insertion as well as
  // which lines are present.
  std::vector<std::string> StoredIds() {
    std::vector<std::string> ids;
    for (const auto& r : Rows(db(), "SELECT id_bridge FROM T_ECRITURES ORDER BY ecriture_id")) ids.push_back(r[0]);
    return ids;
  }
};

TEST_F(PersistenceTest, StoresEachChannelWithItsImportAndAuditRows) {
  // The rows come in mixed order, with two accounts interleaved and one line without an IBAN. That
  // line, x1, is skipped, which leaves 4 of 5 to store.
  const int n = Process({BufferRow("a3", "100", "FR76A", "2024-03-20", 50, "VIREMENT RECU"),
                         BufferRow("a1", "100", "FR76A", "2024-03-01", -10.5, "SHOP"),
                         BufferRow("x1", "900", "", "2024-03-01", -1, "SANS IBAN"),
                         BufferRow("b1", "300", "FR76B", "2024-03-02", 7, "CREDIT"),
                         BufferRow("a2", "100", "FR76A", "2024-03-10", -19.5, "RENT")});
  EXPECT_EQ(n, 4);
  EXPECT_EQ(dm->FTotalNouvellesEcritures, 4);
  // Stored in IBAN, then date order.
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"a1", "a2", "a3", "b1"}));
  EXPECT_EQ(Count("T_AUDIT_ECRITURES"), 4);
  // One import row per channel, written in IBAN order. For account 100 the debits are -10.5 and
  // -19.5, so -30.0, and the credit is 50.0. Coverage runs from the earliest to the latest day of
  // the three lines, and updated_at_max_recu is the newest update among them, not that of the last
  // row received.
  EXPECT_EQ(Rows(db(), "SELECT account_id, iban, nb_ecritures_brutes, nb_ecritures_inserees, nb_ecritures_doublons, "
                       "total_debit, total_credit, date_debut_couverture, date_fin_couverture, mode_recup, "
                       "user_import, updated_at_max_recu FROM T_HISTORIQUE_IMPORTS ORDER BY import_id"),
            (Table{{"100", "FR76A", "3", "3", "0", "-30.0", "50.0", "2024-03-01", "2024-03-20", "COMPTABLE_PERIODE",
                    "TESTEUR", "2024-03-20T10:00:00.000Z"},
                   {"300", "FR76B", "1", "1", "0", "0.0", "7.0", "2024-03-02", "2024-03-02", "COMPTABLE_PERIODE",
                    "TESTEUR", "2024-03-02T10:00:00.000Z"}}));
  // The two comparisons in the select list yield 1 when the line points to the import row of its
  // own account and to the account row of its own IBAN. A wrong link would show as 0 instead of
  // making the row vanish from the join.
  EXPECT_EQ(Rows(db(), "SELECT e.date_ecriture, e.amount, e.amount_txt, e.deleted, e.future, e.user_import, "
                       "e.import_id = h.import_id, e.compte_id = c.compte_id FROM T_ECRITURES e JOIN "
                       "T_HISTORIQUE_IMPORTS h ON h.account_id = e.account_id JOIN T_COMPTES c ON c.iban = e.iban "
                       "WHERE e.id_bridge = 'a1'"),
            (Table{{"2024-03-01", "-10.5", "-10.50", "0", "0", "TESTEUR", "1", "1"}}));
  // The newest update of each IBAN is also copied to its account row, which keeps a starting point
  // for later synchronisations.
  EXPECT_EQ(Rows(db(), "SELECT iban, dernier_updated_at FROM T_COMPTES ORDER BY iban"),
            (Table{{"FR76A", "2024-03-20T10:00:00.000Z"}, {"FR76B", "2024-03-02T10:00:00.000Z"}}));

  EXPECT_EQ(dm->FDMemTableHistoriqueBancaire.rows.size(), 4u);
  // Counts per channel come in the order in which channels first appear in the buffer: 100, 900,
  // 300. Channel 900 is listed with 0 because its one line has no IBAN, so a channel that brought
  // nothing usable still shows.
  std::vector<std::pair<std::string, int>> recup;
  for (const auto& r : dm->FDMemTableHistoriqueRecup.rows) recup.emplace_back(r.account_id, r.nb_ecritures_recup);
  EXPECT_EQ(recup, (std::vector<std::pair<std::string, int>>{{"100", 3}, {"900", 0}, {"300", 1}}));
  EXPECT_EQ(LogMessages(db(), "Skippées sans IBAN"), (std::vector<std::string>{"  Skippées sans IBAN : 1"}));
  // With no overlap to cut, the same summary is expected twice. In the overlap test below, where
  // one of four lines is removed, the figure 3 appears in one line.
  EXPECT_EQ(LogMessages(db(), "FR76A ["),
            (std::vector<std::string>{"  FR76A [Banque Test / Compte 100] account_id=100 : 3 écritures du 01/03/2024 au 20/03/2024",
                                      "  FR76A [Banque Test / Compte 100] account_id=100 : 3 écritures du 01/03/2024 au 20/03/2024"}));
  EXPECT_EQ(LogMessages(db(), "commit OK").size(), 1u);
}

TEST_F(PersistenceTest, DuplicatesAreJudgedAgainstTheRunsHistory) {
  // These rows agree in IBAN, date, amount and description and differ only in their id. Real
  // accounts do hold such repeats, two equal coffees on one day for instance, so duplicates have
  // to be counted per key: n rows in the history hold back n rows of the buffer, and the rest are
  // new.
  const auto k = [](const std::string& id) { return BufferRow(id, "100", "FR76A", "2024-03-05", -4.2, "CAFE DU PORT"); };
  EXPECT_EQ(Process({k("k1")}), 1);
  // One history row of the key: the first of three buffer rows is held back, two are new.
  EXPECT_EQ(Process({k("k1"), k("k2"), k("k3")}), 2);
  ASSERT_EQ(dm->FDMemTableDoublons.rows.size(), 1u);
  EXPECT_EQ(dm->FDMemTableDoublons.rows[0].transaction_id, "k1");
  EXPECT_EQ(dm->FDMemTableDoublons.rows[0].duplicate_reason, "Déjà présent dans HistoriqueBancaire");
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"k1", "k2", "k3"}));
  // Fetched again in the same run: all duplicates, no import row.
  EXPECT_EQ(Process({k("k1"), k("k2"), k("k3")}), 0);
  EXPECT_EQ(Count("T_HISTORIQUE_IMPORTS"), 2);
  EXPECT_EQ(LogMessages(db(), "aucun account_id à persister").size(), 1u);
  // The total runs over the calls made on this data module: 1 + 2 + 0.
  EXPECT_EQ(dm->FTotalNouvellesEcritures, 3);
}

// Two barriers stop a known line: the in-memory history, then the ids already stored. Emptying the
// history lets the lines through to the second one. They are audited again, giving 2 + 2 audit
// rows, but T_ECRITURES stays at 2 and the import row of the second call is cancelled, so one
// remains.
TEST_F(PersistenceTest, LinesAlreadyStoredGetAuditRowsButNoImport) {
  Process({BufferRow("a1", "100", "FR76A", "2024-03-01", -1, "A"), BufferRow("a2", "100", "FR76A", "2024-03-02", -2, "B")});
  dm->FDMemTableHistoriqueBancaire.rows.clear(); // a new program run
  EXPECT_EQ(Process({BufferRow("a1", "100", "FR76A", "2024-03-01", -1, "A"),
                     BufferRow("a2", "100", "FR76A", "2024-03-02", -2, "B")}),
            0);
  EXPECT_EQ(Count("T_ECRITURES"), 2);
  EXPECT_EQ(Count("T_AUDIT_ECRITURES"), 4);
  EXPECT_EQ(Count("T_HISTORIQUE_IMPORTS"), 1);
  EXPECT_EQ(LogMessages(db(), "0 nouvelle écriture (doublon since, import annulé)"),
            (std::vector<std::string>{"  account_id=100 : 0 nouvelle écriture (doublon since, import annulé)"}));
}

TEST_F(PersistenceTest, OverlapCutKeepsEachChannelBeforeTheNextOneAndTheKeptOrigins) {
  // Channel 200 starts on 2024-03-01, so lines of channel 100 from its overlap are dropped in
  // favour of 200. a3 of 5 March goes. a4 of 20 March would go too, but its id is in the kept set.
  // That leaves 6 - 1 = 5 lines.
  const std::vector<TLigneBancaire> rows = {
      BufferRow("a1", "100", "FR76A", "2024-01-10", -1, "JAN"), BufferRow("a2", "100", "FR76A", "2024-02-10", -2, "FEV"),
      BufferRow("a3", "100", "FR76A", "2024-03-05", -3, "MARS A"), BufferRow("a4", "100", "FR76A", "2024-03-20", -4, "ORIGINE"),
      BufferRow("b1", "200", "FR76A", "2024-03-01", -5, "MARS B"), BufferRow("b2", "200", "FR76A", "2024-04-02", -6, "AVRIL")};
  const TIdsBridge gardees{"a4"};
  TOptionsTraitement o;
  // The option holds a pointer, so the set must outlive the call to Process.
  o.OriginesGardees = &gardees;
  EXPECT_EQ(Process(rows, o), 5);
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"a1", "a2", "a4", "b1", "b2"}));
  EXPECT_EQ(LogMessages(db(), "Nettoyage chevauchements"),
            (std::vector<std::string>{"Nettoyage chevauchements : 1 écritures supprimées"}));
  // Three lines remain of the four of channel 100, and the covered period still reaches 20/03/2024
  // because of the kept a4.
  EXPECT_EQ(LogMessages(db(), "account_id=100 : 3 écritures"),
            (std::vector<std::string>{"  FR76A [Banque Test / Compte 100] account_id=100 : 3 écritures du 10/01/2024 au 20/03/2024"}));
}

TEST_F(PersistenceTest, NewChannelFixtureStoresEveryMovementOnce) {
  // Empty store, one IBAN fetched through two new channels in the same synchronisation.
  dm->FDMemTable1.Open();
  // b1 repeats a2 and b3 repeats a3 under other ids, so an id comparison would not find them. b2
  // exists in channel 200 alone.
  dm->FDMemTable1.rows = {BufferRow("a1", "100", "FR76A", "2024-03-01", -10, "SHOP"),
                          BufferRow("a2", "100", "FR76A", "2024-03-02", -20, "RENT"),
                          BufferRow("a3", "100", "FR76A", "2024-03-03", -5, "CAFE"),
                          BufferRow("b1", "200", "FR76A", "2024-03-02", -20, "RENT"),
                          BufferRow("b2", "200", "FR76A", "2024-03-02", -7, "OTHER"),
                          BufferRow("b3", "200", "FR76A", "2024-03-03", -5, "CAFE")};
  TIdsBridge gardees;
  // This has to run before the buffer is processed. It takes the two twins b1 and b3 out and fills
  // the set of origins to keep. Without that set, the overlap cut would see channel 200 start on 2
  // March with b2 and drop a2 and a3 as well, losing both copies of RENT and CAFE.
  EXPECT_EQ(FiltrerNouveauCanalAvantImport(db(), dm->FDMemTable1, 2, nullptr, &gardees), 2);
  TOptionsTraitement o;
  o.OriginesGardees = &gardees;
  EXPECT_EQ(Traiter_FDMemTable1(*dm, "", "", "", o), 4);
  EXPECT_EQ(Rows(db(), "SELECT date_ecriture, amount, description FROM T_ECRITURES ORDER BY date_ecriture, amount"),
            (Table{{"2024-03-01", "-10.0", "SHOP"},
                   {"2024-03-02", "-20.0", "RENT"},
                   {"2024-03-02", "-7.0", "OTHER"},
                   {"2024-03-03", "-5.0", "CAFE"}}));
}

// A line refused for want of an account must stay out of the history too. If c1 were remembered,
// the second call would take it for a duplicate and it would not be stored even once its account
// exists.
TEST_F(PersistenceTest, AnIbanMissingFromTheAccountsIsNotStoredNorRemembered) {
  const std::vector<TLigneBancaire> rows = {BufferRow("c1", "500", "FR76C", "2024-03-01", -1, "C"),
                                            BufferRow("a1", "100", "FR76A", "2024-03-01", -1, "A")};
  EXPECT_EQ(Process(rows), 1);
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"a1"}));
  EXPECT_EQ(LogMessages(db(), "AVERT"), (std::vector<std::string>{"AVERT : iban FR76C (account_id=500) absent de T_COMPTES"}));
  EXPECT_EQ(dm->FDMemTableHistoriqueBancaire.rows.size(), 1u);
  AddCompte(db(), "FR76C");
  EXPECT_EQ(Process(rows), 1); // c1 was never stored, so it is no duplicate
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"a1", "c1"}));
}

TEST_F(PersistenceTest, AFailedPersistenceLeavesTablesHistoryAndCountersAsBefore) {
  // Leaves one stored line, so the checks below can tell a return to the earlier state from a
  // wiped table.
  Process({BufferRow("o1", "100", "FR76A", "2024-02-01", -1, "OLD")});
  const auto histo = dm->FDMemTableHistoriqueBancaire.rows.size();
  const int total = dm->FTotalNouvellesEcritures;
  // RAISE(ABORT) undoes the failing statement and leaves the transaction open, so the rows
  // inserted before it disappear only if the code under test rolls back.
  db().exec("CREATE TRIGGER test_panne BEFORE INSERT ON T_ECRITURES WHEN NEW.id_bridge = 'boom' "
            "BEGIN SELECT RAISE(ABORT, 'panne simulee'); END");
  // Given in mixed order on purpose. Storage goes by IBAN then day, so a1 is already inserted when
  // boom fails, and b1 of the next IBAN has not been reached yet.
  const std::vector<TLigneBancaire> rows = {BufferRow("b1", "300", "FR76B", "2024-03-01", 5, "B"),
                                            BufferRow("a1", "100", "FR76A", "2024-03-01", -1, "A"),
                                            BufferRow("boom", "100", "FR76A", "2024-03-02", -2, "BOOM")};
  EXPECT_THROW(Process(rows), SQLite::Exception);
  EXPECT_EQ(Count("T_ECRITURES"), 1);
  EXPECT_EQ(Count("T_AUDIT_ECRITURES"), 1);
  EXPECT_EQ(Count("T_HISTORIQUE_IMPORTS"), 1);
  // History and counter must go back together with the tables. Otherwise the retry further down
  // would judge a1 a duplicate and store fewer than 3 lines.
  EXPECT_EQ(dm->FDMemTableHistoriqueBancaire.rows.size(), histo);
  EXPECT_EQ(dm->FTotalNouvellesEcritures, total);
  // Written after the rollback, the failure line stays.
  EXPECT_EQ(LogMessages(db(), "ERREUR persistance"), (std::vector<std::string>{"ERREUR persistance : panne simulee"}));
  EXPECT_TRUE(LogMessages(db(), "Persisté account_id=300").empty());

  db().exec("DROP TRIGGER test_panne");
  EXPECT_EQ(Process(rows), 3);
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"o1", "a1", "boom", "b1"}));
}

TEST_F(PersistenceTest, ALogLineThatFailsNeverSplitsThePersistence) {
  // A log insert that makes SQLite end the transaction on its own.
  db().exec("CREATE TRIGGER test_journal BEFORE INSERT ON T_LOG_OPERATIONS WHEN NEW.message LIKE '%ersist%' "
            "BEGIN SELECT RAISE(ROLLBACK, 'journal en panne'); END");
  // Two channels, so that log lines about persistence can fall between them. RAISE(ROLLBACK) ends
  // the whole transaction: a log insert made inside it would throw away the lines already written
  // and leave the later ones outside any transaction. The checks expect complete tables and no
  // exception, so a failing log line costs the log line alone.
  const std::vector<TLigneBancaire> rows = {BufferRow("a1", "100", "FR76A", "2024-03-01", -1, "A"),
                                            BufferRow("b1", "300", "FR76B", "2024-03-01", 5, "B"),
                                            BufferRow("b2", "300", "FR76B", "2024-03-02", 6, "C")};
  EXPECT_EQ(Process(rows), 3);
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"a1", "b1", "b2"}));
  EXPECT_EQ(Count("T_AUDIT_ECRITURES"), 3);
  EXPECT_EQ(Rows(db(), "SELECT account_id, nb_ecritures_inserees FROM T_HISTORIQUE_IMPORTS ORDER BY import_id"),
            (Table{{"100", "1"}, {"300", "2"}}));
  EXPECT_EQ(dm->FTotalNouvellesEcritures, 3);
}

TEST_F(PersistenceTest, RazOnlyOnExplicitRequest) {
  Process({BufferRow("o1", "100", "FR76A", "2024-02-01", -1, "OLD")});
  dm->mode_persistance = "RAZ"; // the company's default word
  Process({BufferRow("n1", "100", "FR76A", "2024-03-01", -1, "NEW")});
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"o1", "n1"}));
  EXPECT_TRUE(LogMessages(db(), "Mode RAZ").empty());
  // The word in mode_persistance is not enough to empty the table, as the two lines kept above
  // show. This flag of the call is what triggers it, and the emptying comes before the new line is
  // stored, so n2 survives.
  TOptionsTraitement o;
  o.RazDemandee = true;
  Process({BufferRow("n2", "100", "FR76A", "2024-03-02", -1, "NEWER")}, o);
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"n2"}));
  EXPECT_EQ(LogMessages(db(), "Mode RAZ"), (std::vector<std::string>{"Mode RAZ : T_ECRITURES vidée"}));
}

TEST_F(PersistenceTest, ACardLineDeletedByACorrectionIsAuditedButNotStored) {
  // The correction is matched to the bank line by id_bridge and is in place before the line
  // arrives. The line still gets its audit row, which explains 2 audit rows for 1 stored line.
  db().exec("INSERT INTO T_CORRECTIONS_CARTES (id_bridge, action) VALUES ('cb1', 'SUPPRESSION')");
  // A card has an account row of its own, under the account's IBAN followed by a card suffix.
  AddCompte(db(), "FR76ACB01");
  EXPECT_EQ(Process({BufferRow("cb1", "101", "FR76ACB01", "2024-03-01", -3, "CB SHOP", "card", "Banque / CARTE"),
                     BufferRow("cb2", "101", "FR76ACB01", "2024-03-02", -4, "CB SHOP", "card", "Banque / CARTE")}),
            1);
  EXPECT_EQ(StoredIds(), (std::vector<std::string>{"cb2"}));
  EXPECT_EQ(Count("T_AUDIT_ECRITURES"), 2);
}

// A stored line follows the bank when a later updated_at comes in, without counting as new. On a
// corrected card line, the user's amount stays in T_ECRITURES and the bank's new amount goes to
// the correction's ancien_montant.
TEST_F(PersistenceTest, TheBanksLaterWordUpdatesUnexportedLinesAndACardCorrectionStaysOnTop) {
  AddCompte(db(), "FR76ACB01");
  auto carte = [](double amount, const std::string& upd) {
    TLigneBancaire r = BufferRow("cb1", "101", "FR76ACB01", "2024-03-01", amount, "CB SHOP", "card", "Banque / CARTE");
    r.updated_at = upd;
    return r;
  };
  auto ligne = [](double amount, const std::string& upd, bool future) {
    TLigneBancaire r = BufferRow("a1", "100", "FR76A", "2024-03-01", amount, "SHOP");
    r.updated_at = upd;
    r.future = future;
    return r;
  };
  EXPECT_EQ(Process({carte(-10, "2024-03-01T10:00:00Z"), ligne(-5, "2024-03-01T10:00:00Z", true)}), 2);
  // The user corrects the card line's amount.
  db().exec("INSERT INTO T_CORRECTIONS_CARTES (id_bridge, action, ancien_montant, nouveau_montant) "
            "VALUES ('cb1', 'MODIFICATION', -10, -12)");
  // Both forms of the amount are changed together, which is the state a correction made by the
  // user is taken to leave behind.
  db().exec("UPDATE T_ECRITURES SET amount = -12, amount_txt = '-12.00' WHERE id_bridge = 'cb1'");

  // One round of input with the state expected after it. The last row of attendu has a single
  // column because it comes from the corrections table.
  struct Etape {
    double carte, ligne;
    const char* upd;
    bool future;
    Table attendu; // id, amount, future, updated_at; then the correction's bank amount
  };
  // The rounds build on each other: the second starts from what the first left. Both send the same
  // amounts, -11 and -6, so the instant alone decides whether they are taken.
  const Etape etapes[] = {
      // Same instant: the same line again (a duplicate of the run), nothing changes.
      {-11, -6, "2024-03-01T10:00:00Z", true,
       {{"a1", "-5.0", "1", "2024-03-01T10:00:00Z"}, {"cb1", "-12.0", "0", "2024-03-01T10:00:00Z"}, {"-10.0"}}},
      // Later: the plain line takes the bank's values, the correction keeps the card line's.
      {-11, -6, "2024-03-02T08:00:00Z", false,
       {{"a1", "-6.0", "0", "2024-03-02T08:00:00Z"}, {"cb1", "-12.0", "0", "2024-03-02T08:00:00Z"}, {"-11.0"}}},
  };
  for (const Etape& e : etapes) {
    SCOPED_TRACE(e.upd);
    // Zero in both rounds, since an update of a known line is not a new line.
    EXPECT_EQ(Process({carte(e.carte, e.upd), ligne(e.ligne, e.upd, e.future)}), 0);
    Table t = Rows(db(), "SELECT id_bridge, amount, future, updated_at FROM T_ECRITURES ORDER BY ecriture_id");
    t.push_back(Rows(db(), "SELECT ancien_montant FROM T_CORRECTIONS_CARTES")[0]);
    EXPECT_EQ(t, e.attendu);
  }
  // The line is described with its values before the change, then the differences follow,
  // including the move from future to booked.
  EXPECT_EQ(LogMessages(db(), "Ecriture mise a jour par la banque : id=a1"),
            (std::vector<std::string>{"Ecriture mise a jour par la banque : id=a1 (IBAN FR76A, 2024-03-01, -5.00, "
                                      "SHOP) : montant -5.00 -> -6.00, a venir 1 -> 0"}));
  EXPECT_EQ(Rows(db(), "SELECT dernier_updated_at FROM T_COMPTES WHERE iban = 'FR76A'"),
            (Table{{"2024-03-02T08:00:00Z"}}));
}

TEST_F(PersistenceTest, WithdrawnLinesAreMarkedAndLeftOutButAnExportedOneIsKept) {
  Process({BufferRow("w1", "100", "FR76A", "2024-03-01", -5, "A"), BufferRow("w2", "100", "FR76A", "2024-03-02", -7, "B")});
  // Filling the export columns is what makes w2 count as exported.
  db().exec("UPDATE T_ECRITURES SET date_export = '2024-03-05', heure_export = '10:00:00', user_export = 'X' "
            "WHERE id_bridge = 'w2'");
  // A withdrawal carries an id but no day, amount or text, so the stored line can be found by id
  // alone. The id inconnue matches nothing and must pass without a remark or a count.
  std::vector<TLigneBancaire> retirees = {BufferRow("w1", "100", "FR76A", "", 0, ""),
                                          BufferRow("w2", "100", "FR76A", "", 0, ""),
                                          BufferRow("inconnue", "100", "FR76A", "", 0, "")};
  for (auto& r : retirees) r.deleted = true, r.updated_at = "2024-03-06T09:00:00Z";
  std::vector<std::string> remarques;
  TOptionsTraitement o;
  o.Suppressions = &retirees;
  o.Remarques = &remarques;
  // The buffer is empty here: withdrawals have to be handled even when the bank sends no ordinary
  // line.
  EXPECT_EQ(Process({}, o), 0);
  // w1 is marked with a date and stays in the table; w2 keeps its state because it has already
  // left through an export.
  EXPECT_EQ(Rows(db(), "SELECT id_bridge, COALESCE(deleted, 0), deleted_date IS NOT NULL FROM T_ECRITURES "
                       "ORDER BY ecriture_id"),
            (Table{{"w1", "1", "1"}, {"w2", "0", "0"}}));
  // Day, amount and text in this remark come from the stored line, as the withdrawal itself has
  // none of them.
  EXPECT_EQ(remarques, (std::vector<std::string>{
                           "Ecriture deja exportee supprimee par la banque, conservee : id=w2 (IBAN FR76A, "
                           "2024-03-02, -7.00, B)"}));
  EXPECT_EQ(LogMessages(db(), "Suivi banque"),
            (std::vector<std::string>{"Suivi banque : 0 ecriture(s) mise(s) a jour, 1 ecriture(s) supprimee(s)"}));
  // The starting point of the IBAN moves past the withdrawals.
  EXPECT_EQ(Rows(db(), "SELECT dernier_updated_at FROM T_COMPTES WHERE iban = 'FR76A'"),
            (Table{{"2024-03-06T09:00:00Z"}}));
}

// The inserts keep their bindings from one row to the next: every row must still carry its
// own values, whether its neighbours hold the same, other or empty ones, in either table.
TEST_F(PersistenceTest, EveryRowIsStoredWithItsOwnValuesWhateverTheRowBeforeHeld) {
  struct Variante {
    const char* jour;
    const char* devise;
    const char* operation;
    const char* reservation;
    bool futur;
    const char* libelle;
  };
  // Neighbours are chosen so that a binding left over from the row before would show. Rows two and
  // three differ in the future flag alone, the fourth empties the operation type after "card", and
  // the fifth empties the currency after "USD". The undated row comes first, then days ascend,
  // which is already the storage order.
  const Variante variantes[] = {{"", "EUR", "card", "", false, "SANS DATE"},
                                {"2024-03-01", "EUR", "card", "2024-03-01", false, "CB"},
                                {"2024-03-01", "EUR", "card", "2024-03-01", true, "CB"},
                                {"2024-03-02", "USD", "", "2024-03-01", true, "CB"},
                                {"2024-03-03", "", "transfer", "", false, ""},
                                {"2024-03-04", "EUR", "transfer", "2024-03-04", false, "VIR"}};
  std::vector<TLigneBancaire> rows;
  for (const char* iban : {"FR76A", "FR76B"})
    for (const Variante& v : variantes) {
      const std::string acc = std::string(iban) == "FR76A" ? "100" : "300";
      // Ids and amounts are distinct over both IBANs, from -1.25 to -15.00, so no row is taken for
      // a duplicate. Multiples of 1.25 are exact in binary and need at most two decimals, so the
      // text comparison has no rounding in it.
      TLigneBancaire r = BufferRow(iban + std::to_string(rows.size()), acc, iban, v.jour, -1.25 * double(rows.size() + 1),
                                   v.libelle);
      r.currency_code = v.devise;
      r.operation_type = v.operation;
      r.booking_date = v.reservation;
      r.transaction_date = v.reservation;
      r.value_date = v.jour;
      r.future = v.futur;
      if (iban == std::string("FR76B")) r.bank_name = "Autre Banque";
      rows.push_back(r);
    }
  // Can be built in input order because the rows are already sorted by IBAN and day. An empty day
  // is expected as NULL in date_ecriture but as empty text in date_iso. The two trailing "1"
  // values stand for the link checks and the stamp checks of the query.
  Table attendu;
  for (const TLigneBancaire& r : rows)
    attendu.push_back({r.id, r.account_id, r.item_id, r.iban, r.bank_name, r.account_name, r.account_type,
                       r.date_iso.empty() ? "<NULL>" : r.date_iso, r.date_iso, r.description, r.provider_description,
                       FormatFixed2(r.amount), r.amount_txt, r.currency_code, r.operation_type, r.booking_date,
                       r.transaction_date, r.value_date, r.updated_at, "0", r.future ? "1" : "0", "1", "1"});
  ASSERT_EQ(Process(rows), int(rows.size()));
  // The same query runs on both tables, since the line and its audit copy must hold the same
  // values.
  for (const char* table : {"T_ECRITURES", "T_AUDIT_ECRITURES"})
    EXPECT_EQ(Rows(db(), std::string("SELECT e.id_bridge, e.account_id, e.item_id, e.iban, e.bank_name, e.account_name, "
                                     "e.account_type, e.date_ecriture, e.date_iso, e.description, "
                                     "e.provider_description, printf('%.2f', e.amount), e.amount_txt, e.currency_code, "
                                     "e.operation_type, e.booking_date, e.transaction_date, e.value_date, "
                                     "e.updated_at, e.deleted, e.future, e.import_id = h.import_id AND e.compte_id = "
                                     "c.compte_id, e.date_recup = h.date_import || ' ' || h.heure_import AND "
                                     "e.date_import = h.date_import AND e.user_import = 'TESTEUR' FROM ") +
                             table + " e JOIN T_HISTORIQUE_IMPORTS h ON h.account_id = e.account_id JOIN T_COMPTES c "
                                     "ON c.iban = e.iban ORDER BY e.rowid"),
              attendu)
        << table;

  // Rows stamped by different runs keep each its own stamp.
  std::vector<TLigneHistoriqueBancaire> lignes(3);
  const char* stamps[] = {"2024-04-01 08:00:00", "2024-04-01 08:00:00", "2024-04-02 09:30:00"};
  for (int k = 0; k < 3; ++k) {
    // The assignment through the base class fills the bank's fields and leaves date_recup, which
    // the next line sets.
    static_cast<TLigneBancaire&>(lignes[k]) = BufferRow("h" + std::to_string(k), "100", "FR76A", "2024-04-01", 1, "H");
    lignes[k].date_recup = QDateTime::fromString(stamps[k], "yyyy-MM-dd HH:mm:ss");
  }
  // Calls the storing routine directly, past the buffer, because the buffer path cannot give lines
  // of one call different stamps.
  ASSERT_EQ(PersisterEcrituresEnBase(*dm, lignes), 3);
  EXPECT_EQ(Rows(db(), "SELECT id_bridge, date_recup FROM T_ECRITURES WHERE id_bridge LIKE 'h%' ORDER BY rowid"),
            (Table{{"h0", stamps[0]}, {"h1", stamps[1]}, {"h2", stamps[2]}}));
}

// Stored by IBAN in byte order, then day (lines without a date first), rows of one IBAN and
// day in the order they came, whatever order the buffer holds them in.
TEST_F(PersistenceTest, StoredByIbanThenDayInTheOrderTheyCame) {
  // The lower-case twin of FR76A separates byte order from an order that ignores case: expected is
  // FR76A, FR76B, FR76C, FR76a.
  AddCompte(db(), "FR76C");
  AddCompte(db(), "FR76a");
  const char* ibans[] = {"FR76C", "FR76A", "FR76a", "FR76B"};
  const char* jours[] = {"2024-03-02", "", "2024-03-01", "2024-02-28", "2024-03-02"};
  std::vector<TLigneBancaire> rows;
  // The seed is fixed and the standard defines the sequence of mt19937, so the same 60 rows come
  // out on each run and platform.
  std::mt19937 rng(11);
  for (int k = 0; k < 60; ++k) {
    const std::string iban = ibans[rng() % 4];
    // The amount 1 + k gives each row its own functional key, and each IBAN has a single channel,
    // so neither the duplicate check nor the overlap cut can remove a row.
    rows.push_back(BufferRow("t" + std::to_string(k), "acc" + iban, iban, jours[rng() % 5], 1 + k, "L"));
  }
  std::vector<TLigneBancaire> attendu = rows;
  // The stable sort keeps rows of equal IBAN and day in input order. INT_MIN puts undated rows
  // before any real day.
  std::stable_sort(attendu.begin(), attendu.end(), [](const TLigneBancaire& a, const TLigneBancaire& b) {
    if (a.iban != b.iban) return a.iban < b.iban;
    return (a.date.isValid() ? DayNumber(a.date) : INT_MIN) < (b.date.isValid() ? DayNumber(b.date) : INT_MIN);
  });
  std::vector<std::string> ids;
  for (const TLigneBancaire& r : attendu) ids.push_back(r.id);
  ASSERT_EQ(Process(rows), 60);
  EXPECT_EQ(StoredIds(), ids);
}

TEST_F(PersistenceTest, RemplirParamsEcritureBindsEveryColumn) {
  TLigneHistoriqueBancaire l;
  // The empty day has to reach date_ecriture as NULL.
  static_cast<TLigneBancaire&>(l) = BufferRow("p1", "100", "FR76A", "", 1.5, "DESC");
  l.future = true;
  l.date_recup = QDateTime(QDate(2024, 3, 5), QTime(8, 9, 10));
  // Every column has a named parameter. SQLite reads a parameter that was not bound as NULL, so a
  // forgotten binding would show in the columns compared below.
  SQLite::Statement q(db(), "INSERT INTO T_AUDIT_ECRITURES (compte_id, import_id, id_bridge, account_id, item_id, iban, "
                            "bank_name, account_name, account_type, date_ecriture, date_iso, description, "
                            "provider_description, amount, amount_txt, currency_code, operation_type, booking_date, "
                            "transaction_date, value_date, updated_at, deleted, future, date_recup, date_import, "
                            "heure_import, user_import) VALUES (:compte_id, :import_id, :id_bridge, :account_id, "
                            ":item_id, :iban, :bank_name, :account_name, :account_type, :date_ecriture, :date_iso, "
                            ":description, :provider_description, :amount, :amount_txt, :currency_code, "
                            ":operation_type, :booking_date, :transaction_date, :value_date, :updated_at, :deleted, "
                            ":future, :date_recup, :date_import, :heure_import, :user_import)");
  // The two stamps have different sources: date_recup comes from the line, 5 March at 08:09:10,
  // while date_import and heure_import come from these arguments. user_import comes from the data
  // module.
  RemplirParamsEcriture(*dm, q, l, 7, 9, "2024-03-06", "11:12:13");
  q.exec();
  EXPECT_EQ(Rows(db(), "SELECT compte_id, import_id, id_bridge, date_ecriture, amount, future, date_recup, date_import, "
                       "heure_import, user_import FROM T_AUDIT_ECRITURES"),
            (Table{{"7", "9", "p1", "<NULL>", "1.5", "1", "2024-03-05 08:09:10", "2024-03-06", "11:12:13", "TESTEUR"}}));
}

} // namespace
} // namespace qv::test
