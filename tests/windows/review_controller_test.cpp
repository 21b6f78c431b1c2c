// The review windows' logic without widgets: account list, loads, warning line, search
// filters, grid filters and the export guards, on a real database.
#include "ReviewFixture.h"

#include "windows/RevueControleur.h"

#include <fstream>

namespace qv::test {
namespace {

using ui::ScriptedPrompts;

// Fixture whose five lines give the totals the tests below count on: four on the two bank accounts
// (debits of 120, 30 and 10, a credit of 45.90) and one on the card. Three of the four bank lines
// are still to export and one carries an export date, hence the 3 and the 4 returned by the loads.
// Changing a line here means recomputing the footers, warning texts and row counts expected
// further down.
class ReviewControllerTest : public ReviewFixture {
protected:
  void SetUp() override {
    ReviewFixture::SetUp();
    a_ = Compte(kA, "checking", "Banque Alpha", "ACME");
    b_ = Compte(kB, "savings", "Banque Beta");
    c_ = Compte(kC, "card", "Banque Alpha / CARTE");
    // The same object is altered and added again, so a field set once carries over: the third line
    // keeps the provider "VIR CLIENT". The export date is set last so that the first two lines
    // stay to export.
    LigneRevue l;
    l.iban = kA;
    l.compte_id = a_;
    l.amount = -120;
    l.description = "Loyer mars";
    l.provider = "PRLV LOYER";
    loyer_ = Ajouter(l);
    l.amount = 45.9;
    l.description = "Vente";
    l.provider = "VIR CLIENT";
    l.date = "2024-03-08";
    Ajouter(l);
    l.amount = -30;
    l.description = "Ancienne";
    l.date = "2024-02-01";
    l.date_export = "2024-02-10";
    Ajouter(l);
    LigneRevue b;
    b.iban = kB;
    b.compte_id = b_;
    b.amount = -10;
    b.description = "Frais";
    b.bank_name = "Banque Beta";
    Ajouter(b);
    Carte(c_, -7.5, "Cafe", {}, kC);
  }

  // A failed opening is recorded with EXPECT because ASSERT cannot be used in a function that
  // returns a value; the test then goes on with the controller as it is. Controllers opened in one
  // test share the data module and the prompt script.
  std::unique_ptr<TRevueControleur> Ouvrir(TTypeRevue type, const std::string& iban = {}, bool historique = false) {
    auto c = std::make_unique<TRevueControleur>(dm(), prompts_, type);
    EXPECT_TRUE(c->Ouvrir(iban, historique));
    return c;
  }

  static constexpr const char* kA = "FR7610001000000000000000001";
  static constexpr const char* kB = "FR7620002000000000000000002";
  // The card number starts with the whole of kA, so an account matched by prefix instead of in
  // full would pull the card in.
  static constexpr const char* kC = "FR7610001000000000000000001CB01";
  long long a_ = 0, b_ = 0, c_ = 0, loyer_ = 0;
};

// The first entry stands for all accounts and has an empty IBAN, which is why nothing is selected
// at index 0. Each window lists its own kind: the card is missing from the statements list, the
// two bank accounts from the card list.
TEST_F(ReviewControllerTest, OpeningListsTheWindowsAccountsAndLeavesTheSelectionPage) {
  auto r = Ouvrir(TTypeRevue::Releves);
  ASSERT_EQ(r->FComptes.size(), 3u);
  EXPECT_EQ(r->FComptes[0].texte, "-- Tous les comptes (hors cartes) --");
  EXPECT_EQ(r->FComptes[0].iban, "");
  EXPECT_EQ(r->FComptes[1].texte, std::string(kA) + "  [Banque Alpha / ACME]  (checking)");
  // kB was created without the name that kA has, so the label has no " / " part inside the
  // brackets.
  EXPECT_EQ(r->FComptes[2].texte, std::string(kB) + "  [Banque Beta]  (savings)");
  EXPECT_EQ(r->FIndexCompte, 0);
  EXPECT_EQ(r->IbanSelectionne(), "");
  EXPECT_TRUE(r->FDateMin.empty());
  EXPECT_FALSE(r->FPageResultat);
  EXPECT_EQ(r->FRepertoire, (folder_->path() / "datas" / "releves").string() + "/");

  auto c = Ouvrir(TTypeRevue::Cartes);
  ASSERT_EQ(c->FComptes.size(), 2u);
  EXPECT_EQ(c->FComptes[0].texte, "-- Toutes les cartes --");
  EXPECT_EQ(c->FComptes[1].texte, std::string(kC) + "  [Banque Alpha / CARTE]");
  EXPECT_TRUE(prompts_.shown.empty());
}

// Exports open at level 7, while reexport and corrections need level 9; 6 and 8 are there to pin
// both thresholds from below. The reexport box starts unticked even where it is visible, so taking
// exported lines again is always a deliberate choice.
TEST_F(ReviewControllerTest, LevelsEnableTheExportReexportAndCorrectionControls) {
  struct Cas {
    int niveau;
    bool reexport, exports, corrections;
  };
  for (const Cas& cas : {Cas{6, false, false, false}, Cas{7, false, true, false}, Cas{8, false, true, false},
                         Cas{9, true, true, true}}) {
    dm().user_courant_niveau = cas.niveau;
    auto c = Ouvrir(TTypeRevue::Cartes);
    EXPECT_EQ(c->FReexportVisible, cas.reexport) << cas.niveau;
    EXPECT_FALSE(c->FReexportCoche);
    EXPECT_EQ(c->FExportsActifs, cas.exports) << cas.niveau;
    EXPECT_EQ(c->FCorrectionsActives, cas.corrections) << cas.niveau;
  }
}

// The controller is built directly because the Ouvrir helper expects the opening to succeed.
TEST_F(ReviewControllerTest, WithoutConnectionTheWindowSaysSoAndCloses) {
  dm().CloseDatabase();
  TRevueControleur r(dm(), prompts_, TTypeRevue::Releves);
  EXPECT_FALSE(r.Ouvrir("", false));
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{"Base SQLite non connectee."});
}

TEST_F(ReviewControllerTest, LoadsHideExportedLinesUnlessFullHistoryOrReexport) {
  auto r = Ouvrir(TTypeRevue::Releves);
  // The debits are 120 + 10 = 130, the credit is 45.90, and the 30 already exported is left out.
  // The recap has one row for each of the two accounts.
  EXPECT_EQ(r->Charger(), 3); // never exported, every non-card account, whole history
  EXPECT_TRUE(r->FPageResultat);
  EXPECT_EQ(r->FAvertissement, "3 ecriture(s) a exporter. Les ecritures deja exportees sont masquees.");
  EXPECT_EQ(r->Detail().RowCount(), 3);
  EXPECT_EQ(r->Detail().FooterItemText(0), "130,00");
  EXPECT_EQ(r->Detail().FooterItemText(1), "45,90");
  EXPECT_EQ(r->Detail().FooterItemText(2), "3");
  EXPECT_EQ(r->Recap().RowCount(), 2);

  r->FReexportCoche = true; // level 9
  EXPECT_EQ(r->Charger(), 4);
  EXPECT_EQ(r->FAvertissement, "Reexport : 3 a exporter, 1 deja exportee(s).");

  // An IBAN that matches nothing keeps the first entry: the full history covers every account.
  auto h = Ouvrir(TTypeRevue::Releves, "FR00INCONNU", true);
  // The opening in full history has loaded by itself: the result page is up although Charger was
  // not called.
  EXPECT_EQ(h->FIndexCompte, 0);
  EXPECT_TRUE(h->FPageResultat);
  EXPECT_EQ(h->FAvertissement, "Historique complet : 3 a exporter, 1 deja exportee(s).");
  h->NouvelleSelection();
  EXPECT_FALSE(h->ModeHistorique());
  EXPECT_FALSE(h->FPageResultat);

  // An initial IBAN is matched without regard to case.
  auto c = Ouvrir(TTypeRevue::Releves, "fr7620002000000000000000002", true);
  EXPECT_EQ(c->IbanSelectionne(), kB);
  EXPECT_EQ(c->Detail().RowCount(), 1);

  prompts_.Clear();
  // No line is that recent. The window was opened in full history, so NouvelleSelection first
  // takes it back to an ordinary selection; the empty load then says so and stays on the selection
  // page.
  c->FDateMin = "01/01/2030";
  c->NouvelleSelection();
  EXPECT_EQ(c->Charger(), 0);
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{"Aucune ecriture trouvee pour cette selection."});
  EXPECT_FALSE(c->FPageResultat);
}

// Two waits are told apart here: a load that must write waits and gives up with a message, whereas
// one that merely logs goes ahead without its log lines. The lock comes from a second connection
// to the same file, since a connection does not block itself.
TEST_F(ReviewControllerTest, ABusyDatabaseNeverHoldsALoadOnItsLogLinesAndALoadThatGivesUpSaysSo) {
  auto r = Ouvrir(TTypeRevue::Releves);
  const std::filesystem::path base = folder_->datas() / "VARIDAZ.db";
  SQLite::Database autre(base.string(), SQLite::OPEN_READWRITE);
  {
    // A load that has to write (an index of the twins' query gone missing) behind another
    // writer waits its normal time, then says why it stopped.
    db().exec("DROP INDEX IF EXISTS idx_ecritures_iban_account");
    // IMMEDIATE takes the write lock at once, without any write by this transaction. It is
    // released when tx leaves its block, so the block's braces set how long the database is busy.
    SQLite::Transaction tx(autre, SQLite::TransactionBehavior::IMMEDIATE);
    EXPECT_EQ(r->Charger(), 0);
    EXPECT_FALSE(r->FPageResultat);
    EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{"La base de donnees est occupee par un autre programme : "
                                                          "chargement abandonne. Reessayez dans un instant."});
  }
  // With the lock gone this load can do the write the first one had to give up, so that the next
  // load, again behind a lock, has nothing but its log lines to write.
  ASSERT_EQ(r->Charger(), 3);
  {
    // Another program holds the write lock: the load reads, its log lines are dropped soon.
    SQLite::Transaction tx(autre, SQLite::TransactionBehavior::IMMEDIATE);
    const long long avant = LastLogId();
    EXPECT_EQ(r->Charger(), 3);
    EXPECT_EQ(LastLogId(), avant);
  }
  // The normal wait is back once a log line has been dropped.
  SQLite::Statement attente(db(), "PRAGMA busy_timeout");
  ASSERT_TRUE(attente.executeStep());
  EXPECT_EQ(attente.getColumn(0).getInt(), TDataModule1::kAttenteBaseMs);
}

// The sign is dropped, so "-50" reads as 50 and a bound applies to debits and credits alike. A dot
// or a comma is a decimal mark, never a thousands separator: "1.234,56" and "1 234" are refused
// rather than read as something else. A blank text is valid and gives 0.
TEST_F(ReviewControllerTest, AmountBoundsReadDotsAndCommasAndRejectWhatDoesNotParse) {
  struct Cas {
    const char* texte;
    bool ok;
    double valeur;
  };
  for (const Cas& c : {Cas{"", true, 0}, Cas{"  ", true, 0}, Cas{"-50", true, 50}, Cas{"12,5", true, 12.5},
                       Cas{"12.5", true, 12.5}, Cas{" 7 ", true, 7}, Cas{"1e2", true, 100}, Cas{"1.234,56", false, 0},
                       Cas{"1 234", false, 0}, Cas{"abc", false, 0}, Cas{"12,", true, 12}}) {
    // Starts at a value no case expects, so a blank text that left the variable untouched would
    // fail the check for 0.
    double v = -1;
    EXPECT_EQ(TRevueControleur::LireMontantFiltre(c.texte, v), c.ok) << c.texte;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.valeur) << c.texte;
    }
  }
}

// The controller is never opened here: LigneAcceptee needs the filter fields and the line it is
// given, not a load.
TEST_F(ReviewControllerTest, SearchFiltersLabelsAndAmounts) {
  TRevueControleur r(dm(), prompts_, TTypeRevue::Releves);
  TLigneExport debit;
  debit.debit = 120.0;
  debit.libelle_origine = "PRLV LOYER";
  debit.description = "Loyer Éte";
  TLigneExport vide; // neither debit nor credit
  struct Cas {
    const TLigneExport* ligne;
    const char *libelle, *mini, *maxi;
    bool passe;
  };
  // Bounds are inclusive: 120 passes with a minimum or a maximum of 120 and fails with 120.01 or
  // 119,99. The minimum "-130" counts as 130, so 120 is refused although "prlv" matches. "éTE"
  // finds "Éte" in the description, accents included. An unreadable minimum refuses the line
  // instead of being ignored, and a line with neither debit nor credit counts as 0.
  const Cas cas[] = {
      {&debit, "", "100", "120", true},   {&debit, "", "120", "", true},     {&debit, "", "", "119,99", false},
      {&debit, "", "120.01", "", false},  {&debit, "loyer", "", "", true},   {&debit, "éTE", "", "", true},
      {&debit, "prlv", "-130", "", false}, {&debit, "absent", "", "", false}, {&debit, "", "1 234", "", false},
      {&vide, "", "0,01", "", false},     {&vide, "", "0", "", true},        {&vide, "", "", "", true},
  };
  for (const Cas& c : cas) {
    r.FFiltreLibelle = c.libelle;
    r.FFiltreMini = c.mini;
    r.FFiltreMaxi = c.maxi;
    EXPECT_EQ(r.LigneAcceptee(*c.ligne), c.passe) << c.libelle << " | " << c.mini << " | " << c.maxi;
  }
}

// Moving through the recap narrows the detail but is not a search: an export stays possible. A
// text, an amount or a column criterion is one, and blocks it, because the user would otherwise
// take the visible part for the whole.
TEST_F(ReviewControllerTest, RecapFocusNarrowsTheDetailWithoutBlockingExports) {
  auto r = Ouvrir(TTypeRevue::Releves);
  r->Charger();
  ASSERT_EQ(r->Recap().RowCount(), 2);
  // The recap is sorted by IBAN as the selection gives it: find kA's row.
  const int col = r->Recap().ColumnIndex("iban");
  // With exactly two rows, asserted above, the account is on row 1 when it is not on row 0.
  const int rowA = r->Recap().Text(0, col) == kA ? 0 : 1;
  r->RecapFocusChange(rowA);
  EXPECT_EQ(r->Detail().RowCount(), 2);
  EXPECT_EQ(r->Detail().FooterItemText(0), "120,00");
  EXPECT_EQ(r->Detail().FooterItemText(2), "2");
  std::string detail;
  EXPECT_FALSE(r->FiltreRechercheActif(detail));
  EXPECT_FALSE(r->ExportRefuseFiltreActif("CSV"));

  // A criterion set from a detail column header replaces the focus filter and blocks exports.
  r->Detail().SetCriterion("type_compte", ui::Cell(std::string("checking")), "checking", true);
  r->FFiltreLibelle = " loyer ";
  r->FFiltreMini = "5";
  r->FFiltreMaxi = "500";
  // Marks the end of the log, so that LogsDepuis returns just the lines written after this point.
  const long long avant = DernierLog();
  EXPECT_TRUE(r->ExportRefuseFiltreActif("CSV"));
  EXPECT_EQ(prompts_.LastText(),
            "EXPORT IMPOSSIBLE : UN FILTRE EST ACTIF\r\n\r\nLa grille n'affiche qu'une partie des ecritures :"
            "\r\n- Libelle : loyer\r\n- Montant >= : 5\r\n- Montant <= : 500"
            "\r\n- filtre sur une colonne de la grille (entonnoir dans l'en-tete)"
            "\r\n\r\nCliquez sur \"Effacer filtres\" puis relancez l'export.");
  EXPECT_EQ(prompts_.Last()->kind, ui::PromptKind::Warning);
  EXPECT_EQ(LogsDepuis(avant),
            (RowsT{{"EXPORT_RELEVES", "Export CSV refuse : filtre de recherche actif. Utilisateur=alice", "REFUSE",
                    "Releves"}}));

  // Any criterion on the recap grid counts too; clearing the filters brings back every line of the load.
  r->FFiltreLibelle.clear();
  r->FFiltreMini.clear();
  r->FFiltreMaxi.clear();
  r->AppliquerFiltreDetail("");
  r->Recap().SetCriterion("iban", ui::Cell(std::string(kB)), kB, true);
  EXPECT_TRUE(r->FiltreRechercheActif(detail));
  EXPECT_EQ(detail, "\r\n- filtre sur une colonne de la grille (entonnoir dans l'en-tete)");
  // The IBAN passed here does not narrow the detail: all 3 lines come back, where kB alone has
  // one.
  r->EffacerFiltres(kB);
  EXPECT_FALSE(r->FiltreRechercheActif(detail));
  EXPECT_FALSE(r->Detail().FilterActive());
  EXPECT_EQ(r->Detail().RowCount(), 3);
  EXPECT_FALSE(r->Detail().RecordFilterEnabled());
}

// The counts describe what passes the search, not what was loaded: kA has three lines in full
// history, but "vente" leaves one to export and hides the exported one, hence 1 and 0.
TEST_F(ReviewControllerTest, WarningCountsFollowTheSearchAndNameHiddenTwins) {
  auto r = Ouvrir(TTypeRevue::Releves, kA, true);
  r->FFiltreLibelle = "vente";
  r->Charger();
  EXPECT_EQ(r->Detail().RowCount(), 1);
  EXPECT_EQ(r->FAvertissement, "Historique complet : 1 a exporter, 0 deja exportee(s).");
  // The two counters sit in the shared data module. They are set by hand after the load, and only
  // the warning line is rebuilt, which brings out both extra sentences without real twins in the
  // database.
  dm().NbJumeauxMasques = 2;
  dm().NbComptesSoldeIncomplet = 1;
  r->MettreAJourAvertissement();
  EXPECT_EQ(r->FAvertissement,
            "Historique complet : 1 a exporter, 0 deja exportee(s). 2 doublon(s) d'une ancienne agregation masque(s). "
            "1 compte(s) : des ecritures deja exportees de la periode ne sont pas affichees ; Report et Solde final "
            "restent les soldes reels.");
}

TEST_F(ReviewControllerTest, ConfirmationsTellWhatWillBeWrittenAndLogARefusal) {
  auto r = Ouvrir(TTypeRevue::Cartes);
  r->FDateMax = "31/03/2024";
  // Answers are used up in order, one for each question. Default means the button that Enter would
  // press, here No, so the export is refused.
  prompts_.answers = {ScriptedPrompts::Answer::Default};
  const long long avant = DernierLog();
  EXPECT_FALSE(r->ConfirmerExport("CSV", "EXPORT", "/tmp/x/", 4, "Journal : CB\r\n"));
  const auto* e = prompts_.Last();
  ASSERT_TRUE(e && e->confirm);
  EXPECT_FALSE(e->defaultYes); // Enter answers No
  EXPECT_EQ(e->text, "CONFIRMER L'EXPORT\r\n\r\nFormat : CSV\r\nMode : ecritures non encore exportees\r\n"
                     "Compte : -- Toutes les cartes --\r\nPeriode : du debut au 31/03/2024\r\nEcritures : 4\r\n"
                     "Journal : CB\r\nRepertoire : /tmp/x/\r\n\r\nLes ecritures exportees seront marquees comme "
                     "exportees.\r\n\r\nLancer l'export ?");
  r->FReexportCoche = true;
  // Index 1 is the card itself, so its IBAN appears in the box and the log; with index 0 above,
  // the log shows an empty "Compte=".
  r->FIndexCompte = 1;
  prompts_.answers = {ScriptedPrompts::Answer::Yes, ScriptedPrompts::Answer::No};
  EXPECT_TRUE(r->ConfirmerReexport("OFX"));
  EXPECT_EQ(prompts_.LastText(),
            "ATTENTION - REEXPORTATION\r\n\r\nLes ecritures deja exportees vont etre exportees une nouvelle fois.\r\n"
            "Si le fichier precedent a deja ete integre en comptabilite, cela peut y creer des doublons.\r\n\r\n"
            "Format : OFX\r\nCompte : " + std::string(kC) + "\r\n\r\nConfirmer la reexportation ?");
  EXPECT_FALSE(prompts_.Last()->defaultYes);
  EXPECT_FALSE(r->ConfirmerReexport("OFX"));
  // A refused export is logged as ANNULE. A reexport is logged whichever way it is answered, and
  // as ALERTE when confirmed.
  EXPECT_EQ(LogsDepuis(avant),
            (RowsT{{"EXPORT_CARTES", "Export CSV abandonne a la confirmation par alice. Compte= Mode=EXPORT", "ANNULE",
                    "Cartes"},
                   {"REEXPORT",
                    "REEXPORTATION confirmee par alice. Format=OFX Compte=" + std::string(kC) +
                        " : des ecritures deja exportees vont etre reexportees.",
                    "ALERTE", "Cartes"},
                   {"REEXPORT", "Reexportation abandonnee par alice. Format=OFX Compte=" + std::string(kC), "ANNULE",
                    "Cartes"}}));
}

TEST_F(ReviewControllerTest, TheDestinationFolderIsCheckedAndCreated) {
  auto r = Ouvrir(TTypeRevue::Releves);
  std::string dossier;
  r->FRepertoire = "   ";
  EXPECT_FALSE(r->VerifierRepertoire(dossier));
  EXPECT_EQ(prompts_.LastText(), "Indiquez un repertoire de destination.");
  // A plain file stands where a parent folder would be needed, so creating "sous" below it must
  // fail. The temporary stream closes at the end of the statement, so the file exists before the
  // check.
  std::ofstream(out("fichier")) << "x";
  r->FRepertoire = out("fichier").string() + "/sous";
  EXPECT_FALSE(r->VerifierRepertoire(dossier));
  EXPECT_EQ(prompts_.LastText(), "Repertoire inaccessible en ecriture :\r\n" + out("fichier").string() + "/sous/");
  // The blanks around the path are dropped, both missing levels are created, and the folder is
  // handed back with a trailing slash.
  r->FRepertoire = " " + out("a/b").string() + " ";
  EXPECT_TRUE(r->VerifierRepertoire(dossier));
  EXPECT_EQ(dossier, out("a/b").string() + "/");
  EXPECT_TRUE(std::filesystem::is_directory(out("a/b")));
}

} // namespace
} // namespace qv::test
