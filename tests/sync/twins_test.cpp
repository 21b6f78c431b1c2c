/*
 * Checks the matching of bank movements that reach the store twice for one IBAN through different
 * account ids, called channels. The first tests run on plain values: label roots, root
 * compatibility, card detection, then one group of candidate lines at a time. The fixture tests
 * open a store in a temporary folder, add lines with Add, and either compute the twin map from the
 * table or filter a buffer of fetched rows against it before import. Insertion order matters
 * there, because the channel stored first supplies the origins. Expected journal texts are
 * compared word for word, so rewording a message breaks these tests.
 */
#include "support/SyncTestData.h"
#include "support/TestSupport.h"
#include "sync/Twins.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::test {
namespace {

struct RootCase {
  const char* label;
  const char* root;
};

// The root keeps ASCII letters and digits in upper case, folds accented Latin letters to their
// base, and drops everything else, including ligatures: "Œuvre" gives "UVRE". The card prefix goes
// once, and only when a space and more text follow: "CB CB 2" gives "CB2", while "CB" and "CBX 1"
// keep their letters.
TEST(LabelRoot, FoldsAccentsDropsOthersAndTheCardPrefix) {
  const RootCase cases[] = {
      {"CB CARREFOUR 12/03", "CARREFOUR1203"},
      {"  cb Café-Crème ", "CAFECREME"},
      {"Prélèvement SEPA n°42", "PRELEVEMENTSEPAN42"},
      {"Œuvre ÆØß Ðð×÷þ", "UVRE"},
      {"ÀÅàåÇçÈËèëÌÏìïÑñÒÖòöÙÜùüÝýÿ", "AAAACCEEEEIIIINNOOOOUUUUYYY"},
      {"CB", "CB"},
      {"CBX 1", "CBX1"},
      {"CB CB 2", "CB2"},
      {"", ""},
      {"日本 - ½", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RacineLibelle(c.label), c.root) << c.label;
}

// Roots agree when the shorter one, cut at eight characters, begins the other; an empty root
// therefore agrees with anything. CARREFOURX and CARREFOURY share CARREFOU and agree, whereas
// SHOPPING1 and SHOPPINX1 differ at the eighth character.
TEST(LabelRoot, CompatibilityComparesAtMostEightCharacters) {
  struct Case {
    const char *a, *b;
    bool compatible;
  };
  const Case cases[] = {
      {"", "ABC", true},           {"ABC", "", true},           {"CARREFOU", "CARREFOURMARKET", true},
      {"CARREFOURX", "CARREFOURY", true}, {"ABC", "ABD", false}, {"AB", "ABC", true},
      {"SHOPPING1", "SHOPPINX1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RacinesCompatibles(c.a, c.b), c.compatible) << c.a << " / " << c.b;

  // The second roots differ only at their eighth character, the last one compared, so neither pair
  // of roots agrees until Racine2 is shortened below.
  TLigneJumeau x{0, 0, "RENT", "PRLV ABC", false}, y{0, 0, "LOYER", "PRLV ABD", false};
  EXPECT_FALSE(LignesCompatibles(x, y));
  y.Racine2 = "PRLV";
  EXPECT_TRUE(LignesCompatibles(x, y)); // the second roots agree
}

// The type must equal "card" once trimmed and case-folded, so "cards" fails. Otherwise the bank
// name decides, and the spaces around its slash count: "Banque/CARTE" is not a card.
TEST(CardTest, TypeOrBankName) {
  struct Case {
    const char *type, *bank;
    bool card;
  };
  const Case cases[] = {{"card", "", true},       {" CARD ", "", true},  {"checking", "Banque / CARTE", true},
                        {"checking", "banque / carte", true}, {"checking", "Banque/CARTE", false},
                        {"cards", "", false},     {"", "", false}};
  for (const auto& c : cases) EXPECT_EQ(EstCarte(c.type, c.bank), c.card) << c.type << " / " << c.bank;
}

// Runs one group given as (rank, root) pairs; returns the twin map by member index.
TMasquesJumeaux Group(const std::vector<std::pair<int, std::string>>& members, int* count = nullptr) {
  std::vector<TLigneJumeau> g;
  // The index serves as line id, so the map reads twin index to origin index, and both roots get
  // the same text so that the second cannot add a match of its own.
  for (std::size_t i = 0; i < members.size(); ++i)
    g.push_back({std::int64_t(i), members[i].first, members[i].second, members[i].second, false});
  TMasquesJumeaux m;
  int n = 0;
  TraiterGroupe(g, int(g.size()), m, n);
  if (count) *count = n;
  return m;
}

// A line may only be the twin of a line from a lower rank. In "exact root first", member 2 is
// compatible with both earlier lines on eight characters, yet takes member 1 because the full
// roots are equal. In "a twin is never an origin", CCC would agree with the empty root of member
// 1, but that line is already a twin, and AAA does not agree.
TEST(TwinMatching, GroupRule) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> members;
    TMasquesJumeaux expected;
  };
  const Case cases[] = {
      {"one channel", {{1, "SHOP"}, {1, "SHOP"}}, {}},
      {"later channel copy", {{1, "SHOP"}, {2, "SHOP"}}, {{1, 0}}},
      {"one origin serves one line per channel", {{1, "SHOP"}, {2, "SHOP"}, {2, "SHOP"}}, {{1, 0}}},
      {"an origin serves again for a later channel", {{1, "SHOP"}, {2, "SHOP"}, {3, "SHOP"}}, {{1, 0}, {2, 0}}},
      {"exact root first", {{1, "ABCDEFGHX"}, {1, "ABCDEFGHY"}, {2, "ABCDEFGHY"}}, {{2, 1}}},
      {"empty root matches anything", {{1, "SHOP"}, {2, ""}}, {{1, 0}}},
      {"incompatible labels", {{1, "RENT"}, {2, "OTHER"}}, {}},
      {"a twin is never an origin", {{1, "AAA"}, {2, ""}, {3, "CCC"}}, {{1, 0}}},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so a count that was not written back would show.
    int n = -1;
    const auto m = Group(c.members, &n);
    EXPECT_EQ(m, c.expected) << c.name;
    EXPECT_EQ(n, int(c.expected.size())) << c.name;
  }
}

TEST(TwinMatching, SortByRankThenOrderIsStable) {
  std::vector<TLigneImport> lignes(4);
  lignes[0].Rang = 5, lignes[0].Ordre = 9;
  lignes[1].Rang = 1, lignes[1].Ordre = ORDRE_MEMOIRE + 1;
  lignes[2].Rang = 1, lignes[2].Ordre = 3;
  lignes[3].Rang = RANG_NOUVEAU_CANAL + 7, lignes[3].Ordre = 1;
  std::vector<int> idx{0, 1, 2, 3};
  TrierGroupe(idx, 4, lignes);
  EXPECT_EQ(idx, (std::vector<int>{2, 1, 0, 3}));
}

class TwinStoreTest : public ::testing::Test {
protected:
  // Must stay declared before dm: the store is opened in this folder, and members are destroyed in
  // reverse order, so the store goes away first.
  TempProgramFolder folder;
  std::unique_ptr<TDataModule1> dm = OpenStore(folder);
  SQLite::Database& db() { return dm->Db(); }
  // Returns the row's ecriture_id, which is what the twin maps use as key and value. The default
  // IBAN puts lines in the same family unless a test says otherwise.
  long long Add(const std::string& id, const std::string& acc, const std::string& date, double amount,
                const std::string& desc, const std::string& iban = "FR76TWIN") {
    StoredLine l;
    l.id_bridge = id, l.iban = iban, l.account_id = acc, l.date = date, l.amount = amount, l.description = desc;
    return AddStored(db(), l);
  }
};

TEST_F(TwinStoreTest, StoredMapGroupsInCentsHalfToEven) {
  // 0.125 is 12 cents (half to even) like 0.12; SQL's ROUND would make it 0.13.
  const long long a = Add("a", "100", "2024-03-01", 0.125, "SHOP");
  // Its root is SHOP0103, which begins with SHOP and so agrees with the line above despite the
  // date in the label.
  const long long b = Add("b", "200", "2024-03-01", 0.12, "CB SHOP 01/03");
  Add("c", "100", "2024-03-02", 0.125, "CAFE");
  Add("d", "200", "2024-03-02", 0.13, "CAFE");
  Add("e", "", "2024-03-01", 0.12, "SHOP"); // lines without account id form a channel of their own
  TMasquesJumeaux m;
  // The two twins are b and e, both of a. Lines c and d share a day and a label but come to 12 and
  // 13 cents, so they stay apart.
  EXPECT_EQ(CalculerJumeauxAgregation(db(), "", "", "", m), 2);
  EXPECT_EQ(m.at(b), a);
  EXPECT_EQ(m.size(), 2u);
}

// The January line lies outside the range asked for, yet it makes 200 the first channel. That is
// why m100 is the twin of m200 although it was inserted earlier; ranking within March alone would
// reverse the pair.
TEST_F(TwinStoreTest, RanksComeFromTheWholeTableWhateverTheRange) {
  Add("j1", "200", "2024-01-15", -1, "JANVIER");
  const long long m100 = Add("m1", "100", "2024-03-05", -40, "LOYER");
  const long long m200 = Add("m2", "200", "2024-03-05", -40, "LOYER");
  Add("x", "100", "2024-03-05", -40, "LOYER", "FR76OTHER");
  TMasquesJumeaux m;
  EXPECT_EQ(CalculerJumeauxAgregation(db(), "FR76TWIN", "2024-03-01", "2024-03-31", m), 1);
  EXPECT_EQ(m, (TMasquesJumeaux{{m100, m200}})); // channel 200 was stored first
  // The map still holds the March pair here; the call must empty it rather than add to it.
  EXPECT_EQ(CalculerJumeauxAgregation(db(), "FR76TWIN", "2024-04-01", "", m), 0);
  EXPECT_TRUE(m.empty());
}

TEST_F(TwinStoreTest, LinesTheBankWithdrewAreNoOriginOfTwins) {
  // A pending payment withdrawn on the old channel; the new one brings the booked movement.
  const long long retiree = Add("p1", "100", "2024-03-09", -50, "HOTEL");
  db().exec("UPDATE T_ECRITURES SET deleted = 1 WHERE id_bridge = 'p1'");
  Add("s1", "100", "2024-03-10", -20, "RENT");
  MemTable<TLigneBancaire, TLignesBancaires> buf;
  buf.Open();
  buf.rows = {BufferRow("p2", "200", "FR76TWIN", "2024-03-09", -50, "HOTEL"),
              BufferRow("p3", "200", "FR76TWIN", "2024-03-10", -20, "RENT")};
  // The date rule does not touch p2: the other channel's last day is 10/03, so the cut falls on
  // 08/03 and p2 is dated 09/03. It stays because its only lookalike is flagged deleted.
  EXPECT_EQ(FiltrerNouveauCanalAvantImport(db(), buf, 2, nullptr), 1); // only the twin of s1
  ASSERT_EQ(buf.rows.size(), 1u);
  EXPECT_EQ(buf.rows[0].id, "p2");

  const long long nouvelle = Add("p2", "200", "2024-03-09", -50, "HOTEL");
  TMasquesJumeaux m;
  // Once p2 is stored, the computation over the table must reach the same verdict as the import
  // filter, or the line just accepted would be marked as a twin afterwards.
  EXPECT_EQ(CalculerJumeauxAgregation(db(), "FR76TWIN", "", "", m), 0);
  EXPECT_FALSE(m.count(nouvelle) || m.count(retiree));
}

// D is the last day of the other channels, here 10/03, and only days strictly before D-2 are
// refused, so a line dated exactly 08/03 passes. Channel 100 already has stored lines and is not
// filtered as a new one.
TEST_F(TwinStoreTest, ImportControlCutsByDateAndRefusesTwins) {
  Add("s1", "100", "2024-03-05", -10, "SHOP");
  Add("s2", "100", "2024-03-10", -20, "RENT");
  MemTable<TLigneBancaire, TLignesBancaires> buf;
  buf.Open();
  buf.rows = {
      BufferRow("n1", "200", "FR76TWIN", "2024-03-07", -5, "OLD"),      // D-3: refused by date
      BufferRow("n2", "200", "FR76TWIN", "2024-03-08", -7, "RECENT"),   // D-2: accepted
      BufferRow("n3", "200", "FR76TWIN", "2024-03-10", -20, "RENT"),    // twin of s2
      BufferRow("n4", "200", "FR76TWIN", "2024-03-11", -3, "NEW"),      // after D: accepted
      BufferRow("s2", "100", "FR76TWIN", "2024-03-10", -20, "RENT"),    // already stored: left alone
      BufferRow("n3", "200", "FR76TWIN", "2024-03-10", -20, "RENT"),    // same id again: leaves with the first
  };
  std::vector<std::string> journal;
  // The result counts rows removed: n1 and both n3 rows. The journal counts the repeated n3 once,
  // and leaves s2 out of the imported lines since it belongs to the other channel.
  EXPECT_EQ(FiltrerNouveauCanalAvantImport(db(), buf, 2, &journal), 3);
  std::vector<std::string> ids;
  for (const auto& r : buf.rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"n2", "n4", "s2"}));
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "IBAN FR76TWIN, canal account_id=200 : autres canaux jusqu'au 10/03/2024 ; 1 ecriture(s) "
                         "refusee(s) avant le 08/03/2024 (J-2), 1 jumeau(x) refuse(s), 2 ecriture(s) importee(s)."}));
}

// A day is refused only if it is before D-2 and not before the other channel's first line. For
// channel 400, channel 300 covers 05/03 to 09/03, so the cut is 07/03: k2 on 05/03 goes, k1 on
// 01/03 stays.
TEST_F(TwinStoreTest, ImportControlRefusesByDateOnlyDaysAnotherChannelCovers) {
  // Stored channel 100 covers 10/03 to 20/03; the new channel 200 brings an older history.
  Add("s1", "100", "2024-03-10", -10, "SHOP");
  Add("s2", "100", "2024-03-20", -20, "RENT");
  MemTable<TLigneBancaire, TLignesBancaires> buf;
  buf.Open();
  buf.rows = {BufferRow("n1", "200", "FR76TWIN", "2024-03-01", -5, "AVANT"),     // before 100's lines: kept
              BufferRow("n2", "200", "FR76TWIN", "2024-03-12", -7, "COUVERT"),   // covered, before D-2
              BufferRow("n3", "200", "FR76TWIN", "2024-03-20", -20, "RENT"),     // twin of s2
              // Two new channels of another IBAN: 300 starts after 400's first line.
              BufferRow("m1", "300", "FR76AUTRE", "2024-03-05", -1, "A"),
              BufferRow("m2", "300", "FR76AUTRE", "2024-03-09", -2, "B"),
              BufferRow("k1", "400", "FR76AUTRE", "2024-03-01", -9, "UNIQUE"),   // no other channel that day
              BufferRow("k2", "400", "FR76AUTRE", "2024-03-05", -1, "A")};       // covered by 300
  std::vector<std::string> journal;
  // The rows removed are n2, n3 and k2. The last also repeats m1, but the journal counts it under
  // the date rule and reports no twin for channel 400, so each refusal is counted once.
  EXPECT_EQ(FiltrerNouveauCanalAvantImport(db(), buf, 2, &journal), 3);
  std::vector<std::string> ids;
  for (const auto& r : buf.rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"n1", "m1", "m2", "k1"}));
  // Sorting keeps the test independent of the order in which channels are reported.
  std::sort(journal.begin(), journal.end());
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "IBAN FR76AUTRE, canal account_id=300 : aucune date de reference, 0 jumeau(x) refuse(s), 2 "
                         "ecriture(s) importee(s).",
                         "IBAN FR76AUTRE, canal account_id=400 : autres canaux jusqu'au 09/03/2024 ; 1 ecriture(s) "
                         "refusee(s) avant le 07/03/2024 (J-2), 0 jumeau(x) refuse(s), 1 ecriture(s) importee(s).",
                         "IBAN FR76TWIN, canal account_id=200 : autres canaux jusqu'au 20/03/2024 ; 1 ecriture(s) "
                         "refusee(s) avant le 18/03/2024 (J-2), 1 jumeau(x) refuse(s), 1 ecriture(s) importee(s)."}));
}

// BOULANGERIE1003 and BOULANGERIEDUPORT share their first eight characters, so k2 is a twin of c1
// even though the labels continue differently.
TEST_F(TwinStoreTest, ImportControlOnCardsAppliesTwinsOnly) {
  StoredLine l;
  l.id_bridge = "c1", l.iban = "FR76TWINCB01", l.account_id = "100", l.date = "2024-03-10", l.amount = -9;
  l.description = "CB BOULANGERIE 10/03", l.account_type = "card", l.bank_name = "Banque / CARTE";
  AddStored(db(), l);
  MemTable<TLigneBancaire, TLignesBancaires> buf;
  buf.Open();
  buf.rows = {BufferRow("k1", "200", "FR76TWINCB01", "2024-03-01", -4, "CB PRESSE", "card", "Banque / CARTE"),
              BufferRow("k2", "200", "FR76TWINCB01", "2024-03-10", -9, "BOULANGERIE DU PORT", "card",
                        "Banque / CARTE")};
  std::vector<std::string> journal;
  EXPECT_EQ(FiltrerNouveauCanalAvantImport(db(), buf, 2, &journal), 1);
  ASSERT_EQ(buf.rows.size(), 1u);
  EXPECT_EQ(buf.rows[0].id, "k1");
  // The card wording replaces the date count altogether; only the last day of the other channels
  // is still reported.
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "IBAN FR76TWINCB01, canal account_id=200 : autres canaux jusqu'au 10/03/2024 ; carte : regle "
                         "des jumeaux seule, 1 jumeau(x) refuse(s), 1 ecriture(s) importee(s)."}));
}

// Row "a" repeats s1 in every value but its id, and stays because both are on channel 100: twins
// need two channels. FR76NEW has a single channel, so there is nothing to compare it with.
TEST_F(TwinStoreTest, ImportControlLeavesSingleChannelsAlone) {
  Add("s1", "100", "2024-03-05", -10, "SHOP");
  MemTable<TLigneBancaire, TLignesBancaires> buf;
  buf.Open();
  buf.rows = {BufferRow("a", "100", "FR76TWIN", "2024-03-05", -10, "SHOP"),
              BufferRow("b", "300", "FR76NEW", "2024-03-05", -10, "SHOP")};
  std::vector<std::string> journal;
  EXPECT_EQ(FiltrerNouveauCanalAvantImport(db(), buf, 2, &journal), 0);
  EXPECT_EQ(buf.rows.size(), 2u);
  EXPECT_TRUE(journal.empty());
  // Never opened on purpose: the filter must return 0 for a closed table.
  MemTable<TLigneBancaire, TLignesBancaires> closed;
  EXPECT_EQ(FiltrerNouveauCanalAvantImport(db(), closed, 2, &journal), 0);
}

// With nothing stored, the channels are ranked among the fetched rows themselves, and 100 supplies
// the origins. The set returned names a2 and a3, whose copies b1 and b3 were refused; a1 had no
// copy and is not listed.
TEST_F(TwinStoreTest, NewChannelsFetchedTogetherKeepTheOriginsOfRefusedTwins) {
  MemTable<TLigneBancaire, TLignesBancaires> buf;
  buf.Open();
  buf.rows = {BufferRow("a1", "100", "FR76TWIN", "2024-03-01", -10, "SHOP"),
              BufferRow("a2", "100", "FR76TWIN", "2024-03-02", -20, "RENT"),
              BufferRow("a3", "100", "FR76TWIN", "2024-03-03", -5, "CAFE"),
              BufferRow("b1", "200", "FR76TWIN", "2024-03-02", -20, "RENT"),
              BufferRow("b2", "200", "FR76TWIN", "2024-03-02", -7, "OTHER"),
              BufferRow("b3", "200", "FR76TWIN", "2024-03-03", -5, "CAFE")};
  std::vector<std::string> journal;
  TIdsBridge origines;
  EXPECT_EQ(FiltrerNouveauCanalAvantImport(db(), buf, 2, &journal, &origines), 2);
  EXPECT_EQ(origines, (TIdsBridge{"a2", "a3"}));
  EXPECT_EQ(journal.size(), 2u); // both channels are new
}

TEST_F(TwinStoreTest, WithdrawalsAndCorrectionsMeetTheStoredLinesTheyConcern) {
  // Channel 100 stored first; channel 200 has stored lines of its own since.
  Add("a1", "100", "2024-03-01", -50, "CB HOTEL DU PORT");
  Add("a2", "100", "2024-03-01", -50, "CB HOTEL DU PORT");
  Add("a3", "100", "2024-03-02", -9, "CB PRESSE");
  Add("a4", "100", "2024-03-03", -30, "CB GARAGE");
  Add("b0", "200", "2024-03-05", -1, "AUTRE");
  MemTable<TLigneBancaire, TLignesBancaires> buf;
  buf.Open();
  buf.rows = {// re-issued under a new id: the same day and amount as a1, whose twin is withdrawn
              BufferRow("b9", "200", "FR76TWIN", "2024-03-01", -50, "HOTEL DU PORT"),
              // a twin of a3 (its refusal names a3)
              BufferRow("b3", "200", "FR76TWIN", "2024-03-02", -9, "PRESSE"),
              // channel 100 corrects a4; channel 200's copy of the corrected line is its twin
              BufferRow("a4", "100", "FR76TWIN", "2024-03-04", -32, "CB GARAGE"),
              BufferRow("b4", "200", "FR76TWIN", "2024-03-04", -32, "GARAGE")};
  std::vector<TLigneBancaire> retraits = {BufferRow("b1", "200", "FR76TWIN", "2024-03-01", -50, "HOTEL DU PORT"),
                                          BufferRow("b7", "200", "FR76TWIN", "2024-03-07", -3, "JAMAIS VU"),
                                          BufferRow("a2", "100", "FR76TWIN", "2024-03-01", -50, "CB HOTEL DU PORT")};
  TSuiviJumeaux suivi;
  // The follow-up holds a plain pointer, so retraits must outlive each filter call that uses it.
  suivi.Retraits = &retraits;
  TIdsBridge gardees;
  // The rows removed are b3 and b4. Row b9 stays because both lines it resembles are spoken for:
  // a2 is withdrawn by its own id and a1 through b1. Row b4 is matched against the corrected a4 in
  // the buffer, at -32 on 04/03, not against the stored -30 on 03/03. The unknown b7 matches
  // nothing and leaves no entry.
  EXPECT_EQ(FiltrerNouveauCanalAvantImport(db(), buf, 2, nullptr, &gardees, &suivi), 2);
  // a2 is withdrawn by its own id; b1, never stored, withdraws the line it repeated: a1.
  EXPECT_EQ(suivi.OriginesDesRetraits, (std::unordered_map<std::string, std::string>{{"b1", "a1"}}));
  EXPECT_EQ(suivi.OriginesDesRefusees,
            (std::unordered_map<std::string, std::string>{{"b3", "a3"}, {"b4", "a4"}}));
  ASSERT_EQ(suivi.JumeauxRefuses.size(), 2u);
  // Only origins present among the fetched rows are listed: a3 also has a refused twin, but it is
  // only in the store.
  EXPECT_EQ(gardees, TIdsBridge{"a4"}); // the correction reaches the persistence
  std::vector<std::string> ids;
  for (const auto& r : buf.rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b9", "a4"}));

  // Withdrawals alone, with nothing fetched, are still matched.
  buf.rows.clear();
  // A fresh follow-up, so the pair found below cannot be left over from the first call.
  TSuiviJumeaux seuls;
  seuls.Retraits = &retraits;
  EXPECT_EQ(FiltrerNouveauCanalAvantImport(db(), buf, 2, nullptr, nullptr, &seuls), 0);
  EXPECT_EQ(seuls.OriginesDesRetraits, (std::unordered_map<std::string, std::string>{{"b1", "a1"}}));
}

// An account is active when its trimmed id is not empty, it is not marked obsolete in either
// letter case, and its consent has not ended. Account 300 leaves Obsolete unset and still counts
// as active.
TEST_F(TwinStoreTest, ActiveChannelsAndAnotherActiveStoredChannel) {
  MemTable<TCompteBridge> comptes;
  comptes.Open();
  comptes.rows.resize(5);
  comptes.rows[0].ID = " 100 ", comptes.rows[0].Obsolete = "NON";
  comptes.rows[1].ID = "200", comptes.rows[1].Obsolete = "oui";
  comptes.rows[2].ID = "", comptes.rows[2].Obsolete = "NON";
  comptes.rows[3].ID = "300";
  comptes.rows[4].ID = "400", comptes.rows[4].Obsolete = "NON"; // listed, its consent ended
  comptes.rows[4].ConsentementTermine = true;
  TComptesActifs actifs;
  ChargerComptesActifs(comptes, actifs);
  EXPECT_EQ(actifs, (TComptesActifs{"100", "300"}));

  Add("s1", "100", "2024-03-05", -10, "SHOP");
  Add("s2", "200", "2024-03-05", -10, "SHOP");
  // The other channel must both hold stored lines for the IBAN and be in the active set. Channel
  // 300 is active but has no lines, so it cannot make the next check true.
  EXPECT_TRUE(AutreCanalActifEnBase(db(), "FR76TWIN", "200", actifs));
  EXPECT_FALSE(AutreCanalActifEnBase(db(), "FR76TWIN", "100", actifs)); // 200 is obsolete
  EXPECT_FALSE(AutreCanalActifEnBase(db(), "", "200", actifs));
  EXPECT_FALSE(AutreCanalActifEnBase(db(), "FR76TWIN", "200", TComptesActifs{}));
}

// The helpers must return what GROUP BY returns: distinct values in ascending order, with NULL
// first and kept apart from the empty string. Lines go in out of order so that insertion order
// cannot pass for sorting.
TEST_F(TwinStoreTest, DistinctIbansAndChannelsAsGroupByGivesThem) {
  Add("1", "200", "2024-03-01", 1, "A", "FR76B");
  Add("2", "100", "2024-03-01", 1, "A", "FR76A");
  Add("3", "100", "2024-03-02", 1, "A", "FR76A");
  Add("4", "", "2024-03-02", 1, "A", "FR76A");
  const long long sansCanal = Add("5", "300", "2024-03-02", 1, "A", "FR76A");
  const long long sansIban = Add("6", "100", "2024-03-02", 1, "A", "");
  Add("7", "400", "2024-03-02", 1, "A", "");
  db().exec("UPDATE T_ECRITURES SET account_id = NULL WHERE ecriture_id = " + std::to_string(sansCanal));
  db().exec("UPDATE T_ECRITURES SET iban = NULL WHERE ecriture_id = " + std::to_string(sansIban));
  auto valeurs = [this](const std::string& sql, const TValeurEnBase& iban) {
    std::vector<TValeurEnBase> out;
    SQLite::Statement q(db(), sql);
    // Bound only when there is a value: the IS NULL form of the query has no such parameter, and
    // binding a missing one throws.
    if (iban) q.bind(":iban", *iban);
    while (q.executeStep())
      out.push_back(q.getColumn(0).isNull() ? TValeurEnBase() : TValeurEnBase(q.getColumn(0).getString()));
    return out;
  };
  const auto ibans = IbansEnBase(db());
  EXPECT_EQ(ibans, valeurs("SELECT iban FROM T_ECRITURES GROUP BY iban", std::nullopt));
  ASSERT_EQ(ibans.size(), 4u); // NULL, '', FR76A, FR76B
  // The NULL IBAN needs its own SQL condition, because "iban = NULL" is true for no row.
  for (const TValeurEnBase& iban : ibans)
    EXPECT_EQ(AccountIdsEnBase(db(), iban),
              valeurs(std::string("SELECT account_id FROM T_ECRITURES WHERE ") +
                          (iban ? "iban = :iban" : "iban IS NULL") + " GROUP BY account_id",
                      iban))
        << iban.value_or("NULL");
  // The third argument caps the number of values; the full list for FR76A is NULL, '' and 100, and
  // the cap of 2 cuts off the last.
  EXPECT_EQ(AccountIdsEnBase(db(), std::string("FR76A"), 2), (std::vector<TValeurEnBase>{std::nullopt, ""}));
}

} // namespace
} // namespace qv::test
