// The export commands of the review windows: rights, guards, reload, writers, log lines and
// messages, on a real database and real files.
#include "ReviewFixture.h"
#include "WaitCursorSpy.h"

#include "windows/RevueControleur.h"

#include "export/ExportFiles.h"

namespace qv::test {
namespace {

using ui::ScriptedPrompts;

// Fixture with one line to export and one already exported on the account, plus a purchase and a
// zero line on the card. The zero line is shown and counted but gives no accounting entry, which
// is why some tests expect 2 in the confirmation and 1 in the result.
class ReviewExportsTest : public ReviewFixture {
protected:
  void SetUp() override {
    ReviewFixture::SetUp();
    a_ = Compte(kA, "checking", "Banque Alpha");
    c_ = Compte(kC, "card", "Banque Alpha / CARTE");
    LigneRevue l;
    l.iban = kA;
    l.compte_id = a_;
    l.amount = -120;
    neuf_ = Ajouter(l);
    l.amount = -30;
    // Only the export date is set; the number of exports stays at 0. A line wrongly exported again
    // would therefore show 1, which the CSV test relies on.
    l.date_export = "2024-02-10";
    exporte_ = Ajouter(l);
    achat_ = Carte(c_, -45.9, "Boulangerie", {}, kC);
    Carte(c_, 0, "Rien", {}, kC);
  }

  // The folder is replaced after the opening because the opening fills in its own default. Each
  // test thus writes below its own output folder, and Dossier gives the same path with the
  // trailing slash that messages and log lines show.
  std::unique_ptr<TRevueControleur> Ouvrir(TTypeRevue type, const std::string& iban = {}, bool historique = false) {
    auto c = std::make_unique<TRevueControleur>(dm(), prompts_, type);
    EXPECT_TRUE(c->Ouvrir(iban, historique));
    c->FRepertoire = out("exports").string();
    return c;
  }
  std::string Dossier() const { return out("exports").string() + "/"; }

  static constexpr const char* kA = "FR7610001000000000000000001";
  static constexpr const char* kC = "FR7610001000000000000000001CB01";
  long long a_ = 0, c_ = 0, neuf_ = 0, exporte_ = 0, achat_ = 0;
};

// Four commands give four identical messages and four distinct log lines. No answer is scripted,
// since the refusal comes before any question.
TEST_F(ReviewExportsTest, BelowLevelSevenEveryExportIsRefusedAndLogged) {
  dm().user_courant_niveau = 6;
  auto r = Ouvrir(TTypeRevue::Releves, kA, true);
  auto c = Ouvrir(TTypeRevue::Cartes, kC);
  prompts_.Clear();
  const long long avant = DernierLog();
  r->ExporterCSV();
  r->ExporterOFX();
  c->ExporterCSV();
  c->ExporterComptable();
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>(4, "Export reserve aux niveaux 7, 8 et 9."));
  EXPECT_EQ(LogsDepuis(avant),
            (RowsT{{"DROITS", "Tentative export CSV releves refusee pour alice", "REFUSE", "Releves"},
                   {"DROITS", "Tentative export OFX releves refusee pour alice", "REFUSE", "Releves"},
                   {"DROITS", "Tentative export CSV cartes refusee pour alice", "REFUSE", "Cartes"},
                   {"DROITS", "Tentative export comptable cartes refusee pour alice", "REFUSE", "Cartes"}}));
  EXPECT_TRUE(Fichiers(out("exports")).empty());
}

// Full history changes what the window shows, not what a plain export takes: two lines are on
// screen, but the confirmation announces 1 and the file holds the new line alone. Level 7 is the
// lowest that may export.
TEST_F(ReviewExportsTest, APlainCsvExportTakesOnlyNewLinesEvenInFullHistory) {
  dm().user_courant_niveau = 7;
  auto r = Ouvrir(TTypeRevue::Releves, kA, true);
  ASSERT_EQ(r->Detail().RowCount(), 2); // the window shows both lines
  prompts_.Clear();
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  const long long avant = DernierLog();
  r->ExporterCSV();
  // Exactly two boxes: the confirmation, then the result. The last text is printed on failure
  // because an unexpected error message is the likeliest reason for another count.
  ASSERT_EQ(prompts_.shown.size(), 2u) << prompts_.LastText();
  EXPECT_NE(prompts_.shown[0].text.find("Mode : ecritures non encore exportees\r\nCompte : " + std::string(kA) +
                                        "  [Banque Alpha]  (checking)\r\nPeriode : tout l'historique\r\nEcritures : 1"),
            std::string::npos);
  EXPECT_EQ(prompts_.shown[1].text, "1 ecriture(s) exportee(s) en CSV.\r\n" + Dossier());
  EXPECT_EQ(Fichiers(out("exports")).size(), 1u);
  // The new line goes to one export in CSV, while the line exported earlier keeps its count of 0
  // and no format: it was not marked a second time.
  EXPECT_EQ(Rows(db(), "SELECT ecriture_id, nb_exports, COALESCE(format_dernier_export, '') FROM T_ECRITURES "
                       "WHERE account_type = 'checking' ORDER BY ecriture_id"),
            (RowsT{{std::to_string(neuf_), "1", "CSV"}, {std::to_string(exporte_), "0", ""}}));
  // One line opens the export with its account, mode, folder and user; the other closes it with
  // the number of lines written.
  const RowsT logs = LogsDepuis(avant);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], (std::vector<std::string>{"EXPORT_RELEVES",
                                               "Debut export CSV releves. Compte=" + std::string(kA) +
                                                   " Mode=EXPORT Repertoire=" + Dossier() + " Utilisateur=alice",
                                               "DEBUT", "Releves"}));
  EXPECT_EQ(logs[1], (std::vector<std::string>{"EXPORT_RELEVES", "Export CSV releves termine : 1 ecriture(s)", "OK",
                                               "Releves"}));
  // The window was loaded again: the full history shows both lines, the new one now exported.
  EXPECT_EQ(r->FAvertissement, "Historique complet : 0 a exporter, 2 deja exportee(s).");
}

// The lines are marked behind the window's back, so its grid still shows one to export. The
// command reads the database again, finds nothing and says so without asking for a confirmation,
// in CSV as in OFX.
TEST_F(ReviewExportsTest, ANewSelectionWithNothingLeftSaysSoAndReloads) {
  auto r = Ouvrir(TTypeRevue::Releves, kA, true);
  SQLite::Statement q(db(), "UPDATE T_ECRITURES SET date_export = '2024-05-01'");
  q.exec();
  prompts_.Clear();
  r->ExporterCSV();
  EXPECT_EQ(prompts_.Texts(), (std::vector<std::string>{"Aucune ecriture a exporter avec cette option."}));
  r->ExporterOFX();
  EXPECT_EQ(prompts_.LastText(), "Aucune ecriture a exporter avec cette option.");
  EXPECT_TRUE(r->FPageResultat); // reloaded in full history
  EXPECT_TRUE(Fichiers(out("exports")).empty());
}

// Ticking the box is not enough: the warning about duplicates comes first, then the usual
// confirmation, so two answers are needed and the result makes a third box. Both account lines go
// into one file, exported or not.
TEST_F(ReviewExportsTest, AReexportByLevelNineWarnsThenTakesExportedLines) {
  auto r = Ouvrir(TTypeRevue::Releves);
  r->FIndexCompte = 1;
  r->FReexportCoche = true;
  r->Charger();
  prompts_.Clear();
  prompts_.answers = {ScriptedPrompts::Answer::Yes, ScriptedPrompts::Answer::Yes};
  r->ExporterOFX();
  ASSERT_EQ(prompts_.shown.size(), 3u) << prompts_.LastText();
  EXPECT_EQ(prompts_.shown[0].text.rfind("ATTENTION - REEXPORTATION", 0), 0u);
  EXPECT_NE(prompts_.shown[1].text.find("Mode : REEXPORTATION (ecritures deja exportees incluses)"), std::string::npos);
  EXPECT_NE(prompts_.shown[1].text.find("Ecritures : 2"), std::string::npos);
  EXPECT_EQ(prompts_.shown[2].text, "2 ecriture(s) exportee(s) dans 1 fichier(s) OFX.\r\n" + Dossier());
  const auto f = Fichiers(out("exports"));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].extension(), ".ofx");
  // One row is recorded for the one file, with the type REEXPORT, so a repeated export can be told
  // from a first one afterwards.
  EXPECT_EQ(Rows(db(), "SELECT type_export, format_export, nb_ecritures_exportees FROM T_EXPORTS"),
            (RowsT{{"REEXPORT", "OFX", "2"}}));
  EXPECT_EQ(Rows(db(), "SELECT message FROM T_LOG_OPERATIONS WHERE message LIKE 'Export OFX termine%'"),
            (RowsT{{"Export OFX termine : 2 ecriture(s), 1 fichier(s), mode REEXPORT, repertoire " + Dossier()}}));
}

TEST_F(ReviewExportsTest, AnOfxSelectionWithoutIbanWritesNothing) {
  SQLite::Statement q(db(), "UPDATE T_ECRITURES SET iban = '' WHERE compte_id = :c");
  // The cast picks the 64-bit overload of bind: where int64_t is a long, a long long would fit
  // several overloads equally well and not compile.
  q.bind(":c", static_cast<int64_t>(a_));
  q.exec();
  auto r = Ouvrir(TTypeRevue::Releves);
  prompts_.Clear();
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  r->ExporterOFX();
  EXPECT_EQ(prompts_.LastText(), "Aucune ecriture a exporter.");
  EXPECT_TRUE(Fichiers(out("exports")).empty());
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_EXPORTS"), (RowsT{{"0"}}));
}

// The command runs twice: the first time the options are cancelled, which leaves a log line and no
// box at all; the second time it goes through to the file. The counter in the callback makes the
// difference.
TEST_F(ReviewExportsTest, TheJournalAsksItsOptionsConfirmsAndWritesOneFilePerCard) {
  auto c = Ouvrir(TTypeRevue::Cartes);
  c->Charger();
  int options = 0;
  c->FDemandes.OptionsComptables = [&](std::string& j, std::string& k) {
    ++options;
    if (options == 1) return false; // cancelled the first time
    j = "CB";
    k = "5112";
    return true;
  };
  prompts_.Clear();
  long long avant = DernierLog();
  c->ExporterComptable();
  EXPECT_TRUE(prompts_.shown.empty());
  EXPECT_EQ(LogsDepuis(avant),
            (RowsT{{"EXPORT_CARTES_COMPTABLE", "Export comptable annule dans la boite d'options", "ANNULE", "Cartes"}}));

  avant = DernierLog();
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  c->ExporterComptable();
  ASSERT_EQ(prompts_.shown.size(), 2u) << prompts_.LastText();
  // The confirmation counts both card lines, the zero one included, at two accounting lines each,
  // hence 4. The writer then skips the zero line and reports 1 line in 2 accounting lines.
  EXPECT_NE(prompts_.shown[0].text.find("Ecritures : 2\r\nJournal : CB\r\nCompte 511/58 : 5112\r\n"
                                        "Lignes comptables : 4\r\nRepertoire : " + Dossier()),
            std::string::npos);
  EXPECT_EQ(prompts_.shown[1].text,
            "1 ecriture(s) exportee(s) en 2 lignes comptables.\r\n1 fichier(s) cree(s) dans :\r\n" + Dossier());
  const auto f = Fichiers(out("exports"));
  ASSERT_EQ(f.size(), 1u);
  const RowsT logs = LogsDepuis(avant);
  // The start, the file with its card, and the end, in that order.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0][1], "Debut export comptable cartes. Journal=CB Compte=5112 Contrepartie=4711100 Mode=EXPORT "
                        "Repertoire=" + Dossier() + " Utilisateur=alice");
  EXPECT_EQ(logs[1][1].rfind("Fichier=" + f[0].string() + " Carte_id=", 0), 0u);
  EXPECT_EQ(logs[2], (std::vector<std::string>{"EXPORT_CARTES_COMPTABLE",
                                               "Export comptable termine : 1 ecriture(s), 2 ligne(s) comptable(s), "
                                               "1 fichier(s)",
                                               "OK", "Cartes"}));
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_ECRITURES WHERE format_dernier_export = 'CSV-COMPTA-CB'"),
            (RowsT{{"1"}})); // the zero line stays unmarked
}

// The failure is raised while the export is being recorded. Nothing may be left of it: no file, no
// marked line, and a window loaded again that still counts both card lines as to export.
TEST_F(ReviewExportsTest, AJournalFailureIsLoggedShownAndTheWindowReloaded) {
  auto c = Ouvrir(TTypeRevue::Cartes);
  c->Charger();
  c->FDemandes.OptionsComptables = [](std::string& j, std::string& k) {
    j = "CB";
    k = "58";
    return true;
  };
  // The trigger aborts the insert with its own text, which SQLite hands back as the error message;
  // that is how "disque plein" reaches the box and the log.
  db().exec("CREATE TRIGGER test_panne BEFORE INSERT ON T_EXPORTS BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
  prompts_.Clear();
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  const long long avant = DernierLog();
  c->ExporterComptable();
  EXPECT_EQ(prompts_.LastText(), "Echec de l'export comptable :\r\ndisque plein");
  const RowsT logs = LogsDepuis(avant);
  // The start line, then two failure lines; the last one is the command's own and carries the
  // error text.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[1][2], "ECHEC");
  EXPECT_EQ(logs[2], (std::vector<std::string>{"EXPORT_CARTES_COMPTABLE", "Erreur export comptable : disque plein",
                                               "ECHEC", "Cartes"}));
  EXPECT_TRUE(Fichiers(out("exports")).empty());
  EXPECT_TRUE(c->FPageResultat);
  EXPECT_EQ(c->FAvertissement, "2 ecriture(s) a exporter. Les ecritures deja exportees sont masquees.");
}

// The rule kept here is that a line is exported once, even by two programs at the same time. The
// lines are chosen before the confirmation and marked after it, so the marking has to notice that
// one of them was taken meanwhile and drop the whole export.
TEST_F(ReviewExportsTest, ALineExportedByAnotherInstanceDuringTheConfirmationRefusesTheFileWithItsReason) {
  const std::string raison = "Des écritures ont été exportées entre-temps par une autre instance ; relancez l'export.";
  // While the confirmation box waits, another instance exports the line on its own connection.
  const auto autreInstanceExporte = [this](long long id) {
    prompts_.onPrompt = [this, id](const ScriptedPrompts::Entry& e) {
      // Plain messages are let through; the other instance acts while a question is open.
      if (!e.confirm) return;
      prompts_.onPrompt = nullptr;
      SQLite::Database autre(db().getFilename(), SQLite::OPEN_READWRITE);
      // The timeout belongs to each connection, so this new one needs its own to wait for a lock
      // instead of failing at once.
      autre.exec("PRAGMA busy_timeout = 5000");
      MarquerEcrituresExportees(&autre, {std::to_string(id)}, 1, "X", "OFX", "EXPORT", "/ailleurs/f.ofx", "", "",
                                "bob", 0, 0);
    };
  };

  auto r = Ouvrir(TTypeRevue::Releves, kA);
  prompts_.Clear();
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  autreInstanceExporte(neuf_);
  // The two commands report the same refusal differently: the OFX export lets the exception out to
  // its caller, whereas the journal export below catches it and shows it in its own box.
  try {
    r->ExporterOFX(); // its error goes to the framework's error box
    ADD_FAILURE() << prompts_.LastText();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), raison);
  }

  auto c = Ouvrir(TTypeRevue::Cartes);
  c->Charger();
  c->FDemandes.OptionsComptables = [](std::string& j, std::string& k) {
    j = "CB";
    k = "58";
    return true;
  };
  prompts_.Clear();
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  autreInstanceExporte(achat_);
  c->ExporterComptable();
  EXPECT_EQ(prompts_.LastText(), "Echec de l'export comptable :\r\n" + raison);

  EXPECT_TRUE(Fichiers(out("exports")).empty());
  // The other instance's own export is legitimate and recorded under "bob", so it is set aside:
  // what must be zero is what the refused exports left behind, in the export table and then on the
  // lines.
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_EXPORTS WHERE user_export <> 'bob'"), (RowsT{{"0"}}));
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_ECRITURES WHERE nb_exports > 0 AND COALESCE(user_export, '') <> 'bob'"),
            (RowsT{{"0"}}));
}

// No options callback is set, because neither command gets as far as asking for options. The empty
// grid is simply announced, while the active filter is also logged as a refusal, hence the single
// row expected at the end.
TEST_F(ReviewExportsTest, AnActiveSearchOrAnEmptyGridStopsTheCommandFirst) {
  auto c = Ouvrir(TTypeRevue::Cartes);
  prompts_.Clear();
  c->ExporterCSV(); // nothing loaded yet
  EXPECT_EQ(prompts_.LastText(), "Aucune ecriture a exporter.");
  c->Charger();
  // "boul" still matches the purchase, so the grid is not empty and it is the filter that stops
  // the command.
  c->FFiltreLibelle = "boul";
  c->FiltreChange();
  c->ExporterComptable();
  EXPECT_EQ(prompts_.LastText().rfind("EXPORT IMPOSSIBLE : UN FILTRE EST ACTIF", 0), 0u);
  EXPECT_EQ(Rows(db(), "SELECT message FROM T_LOG_OPERATIONS WHERE resultat = 'REFUSE'"),
            (RowsT{{"Export CSV COMPTABLE CARTES refuse : filtre de recherche actif. Utilisateur=alice"}}));
}

// Both kinds of missing date are covered: a text that is no date on the account line, and NULL on
// the card line. Such a line is never dropped silently: it stays on screen and to export, and each
// export names it with its identifier, amount and label.
TEST_F(ReviewExportsTest, ALineWithoutDateIsShownButLeftOutOfEveryExportWhichNamesIt) {
  LigneRevue l;
  l.iban = kA;
  l.compte_id = a_;
  l.date = "-";
  l.amount = -77;
  l.description = "Sans date";
  l.id_bridge = "SD-1";
  const long long sansDate = Ajouter(l);
  const long long carteSansDate = Carte(c_, -8, "Carte sans date", "SD-2", kC);
  db().exec("UPDATE T_ECRITURES SET date_ecriture = NULL WHERE ecriture_id = " + std::to_string(carteSansDate));
  const std::string note = "\r\n\r\n1 ecriture(s) sans date lisible non exportee(s), toujours a exporter : ";

  auto r = Ouvrir(TTypeRevue::Releves, kA, true);
  ASSERT_EQ(r->Detail().RowCount(), 3); // the window shows it
  prompts_.Clear();
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  r->ExporterCSV();
  EXPECT_EQ(prompts_.LastText(), "1 ecriture(s) exportee(s) en CSV.\r\n" + Dossier() + note +
                                     "id=SD-1 montant -77,00 'Sans date'");
  // The CSV export has just taken the only dated line that was left, so the OFX command finds
  // nothing to write, yet still names the undated line.
  prompts_.Clear();
  r->ExporterOFX();
  EXPECT_EQ(prompts_.LastText(),
            "Aucune ecriture a exporter avec cette option." + note + "id=SD-1 montant -77,00 'Sans date'");
  EXPECT_EQ(r->Detail().RowCount(), 3); // still shown after the reload, still to export

  auto c = Ouvrir(TTypeRevue::Cartes);
  c->Charger();
  c->FDemandes.OptionsComptables = [](std::string& j, std::string& k) {
    j = "CB";
    k = "5112";
    return true;
  };
  prompts_.Clear();
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  c->ExporterComptable();
  // Of the three card lines, the purchase alone is written: the zero line gives no entry and the
  // undated one is named in the note.
  EXPECT_EQ(prompts_.LastText(), "1 ecriture(s) exportee(s) en 2 lignes comptables.\r\n1 fichier(s) cree(s) dans :"
                                 "\r\n" + Dossier() + note + "id=SD-2 montant -8,00 'Carte sans date'");
  // Both undated lines must be untouched. COALESCE lets a missing export count pass for 0.
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_ECRITURES WHERE ecriture_id IN (" + std::to_string(sansDate) + ", " +
                           std::to_string(carteSansDate) + ") AND COALESCE(nb_exports, 0) = 0 AND date_export IS NULL"),
            (RowsT{{"2"}}));
}

// The three writers are held to one rule: the database work is done under the wait cursor, and the
// cursor is gone whenever a box is open, so the user is never asked a question under the
// hourglass.
TEST_F(ReviewExportsTest, EveryExportWritesUnderTheWaitCursorAndSpeaksWithoutIt) {
  auto r = Ouvrir(TTypeRevue::Releves, kA, true);
  auto c = Ouvrir(TTypeRevue::Cartes, kC);
  c->FDemandes.OptionsComptables = [](std::string& j, std::string& k) {
    j = "CB";
    k = "5112";
    return true;
  };
  struct Cas {
    const char* nom;
    std::function<void()> exporter;
    const char* format; // the marks' format
  };
  const Cas cas[] = {
      {"CSV releves", [&] { r->ExporterCSV(); }, "CSV"},
      {"OFX releves", [&] { r->ExporterOFX(); }, "OFX"},
      {"journal cartes", [&] { c->ExporterComptable(); }, "CSV-COMPTA-CB"},
  };
  for (const Cas& k : cas) {
    // Makes every line exportable again for the next command. The format of the last export is not
    // cleared, which does no harm since each case looks for a format of its own.
    db().exec("UPDATE T_ECRITURES SET date_export = NULL, heure_export = NULL, user_export = NULL");
    // The name is compared as a std::string, so by its text and not by its address. Only the
    // window about to export is loaded again.
    k.nom == std::string("journal cartes") ? c->Charger() : r->Charger();
    prompts_.Clear();
    prompts_.answers = {ScriptedPrompts::Answer::Yes};
    // Created after the reload and the clearing, so that it sees the export's own statements and
    // boxes and not the preparation's.
    WaitCursorSpy spy(db(), prompts_);
    k.exporter();
    // Without this check, an export that wrote nothing could not be told from one that kept the
    // wrong cursor.
    EXPECT_EQ(Rows(db(), "SELECT COUNT(*) > 0 FROM T_ECRITURES WHERE format_dernier_export = '" +
                             std::string(k.format) + "'"),
              (RowsT{{"1"}}))
        << k.nom << " wrote nothing";
    // The pair holds how many such statements ran, then how many of them ran under the wait
    // cursor; the rule is that the two are equal.
    const auto [marques, sousAttente] = spy.Statements("UPDATE T_ECRITURES SET date_export");
    EXPECT_GE(marques, 1) << k.nom;
    EXPECT_EQ(sousAttente, marques) << k.nom << ": the lines are marked under the wait cursor";
    const auto fin = spy.Statements("T_LOG_OPERATIONS");
    EXPECT_GE(fin.second, 1) << k.nom;
    // The confirmation and the result; the check on the next line covers both.
    EXPECT_EQ(spy.prompts.size(), 2u) << k.nom;
    EXPECT_TRUE(spy.PromptsUnderWait().empty()) << k.nom << ": no question nor message under the hourglass";
    EXPECT_FALSE(WaitCursorShown());
  }
}

// A pending line is shown as such and totalled apart; the figures beside the export and the
// statement it writes are the booked lines', over the period asked for.
TEST_F(ReviewExportsTest, APendingLineIsShownApartAndTheStatementCoversTheRequestedPeriod) {
  const std::string p = "FR7630004000000000000000004";
  const long long compte = Compte(p, "checking", "Banque Delta");
  // The opening balance is dated on the first day of the period asked for, so the recap carries
  // forward exactly 1000.
  db().exec("UPDATE T_COMPTES SET solde_initial = 1000, date_solde_initial = '2024-03-01' WHERE iban = '" + p + "'");
  LigneRevue l;
  l.iban = p;
  l.compte_id = compte;
  l.bank_name = "Banque Delta";
  l.date = "2024-03-04";
  l.amount = 200;
  Ajouter(l);
  l.date = "2024-03-20";
  l.amount = -50.25;
  Ajouter(l);
  l.date = "2024-03-28";
  l.amount = -7.77;
  l.description = "Paiement en attente";
  // This flag alone makes the line pending; its date lies inside the period, so it is not the
  // dates that keep it apart.
  l.future = 1;
  const long long enAttente = Ajouter(l);

  auto r = Ouvrir(TTypeRevue::Releves);
  // The account is looked up by its IBAN so that the test does not depend on the order of the
  // list; -1 shows that it was not found.
  r->FIndexCompte = -1;
  for (std::size_t i = 0; i < r->FComptes.size(); ++i)
    if (r->FComptes[i].iban == p) r->FIndexCompte = int(i);
  ASSERT_GE(r->FIndexCompte, 0);
  r->FDateMin = "01/03/2024";
  r->FDateMax = "31/03/2024";
  ASSERT_EQ(r->Charger(), 3); // shown
  // This reference and the recap's below are kept across the export and its reload, and read again
  // at the end.
  auto& d = r->Detail();
  std::vector<std::string> statuts;
  for (int i = 0; i < d.RowCount(); ++i) statuts.push_back(d.Text(i, d.ColumnIndex("deja_exportee")));
  EXPECT_EQ(statuts, (std::vector<std::string>{"A venir", "A exporter", "A exporter"}));
  EXPECT_EQ(r->FAvertissement, "2 ecriture(s) a exporter. Les ecritures deja exportees sont masquees. 1 ecriture(s) "
                               "a venir (total -7,77) : non exportee(s) tant que la banque ne les a pas "
                               "comptabilisee(s), hors soldes.");
  auto& recap = r->Recap();
  ASSERT_EQ(recap.RowCount(), 1);
  const int aVenir = recap.ColumnIndex("Total_a_venir");
  EXPECT_TRUE(recap.Column(aVenir).visible);
  EXPECT_EQ(recap.Caption(aVenir), "A venir");
  EXPECT_EQ(recap.Text(0, aVenir), "-7,77");
  EXPECT_EQ(recap.Text(0, recap.ColumnIndex("Nbre_ecritures")), "2");
  EXPECT_EQ(recap.Text(0, recap.ColumnIndex("Report")), "1000,00");
  EXPECT_EQ(recap.Text(0, recap.ColumnIndex("Solde_final")), "1149,75"); // the statement's 149.75 on 1000
  // The last booked line, not the pending one of 28/03: the pending line counts neither in the
  // dates, nor in the number of lines, nor in the balance.
  EXPECT_EQ(recap.Text(0, recap.ColumnIndex("Date_maxi")), "20/03/2024");
  EXPECT_EQ(dm().NbComptesSoldeIncomplet, 0);

  prompts_.Clear();
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  r->ExporterOFX();
  const auto fichiers = Fichiers(out("exports"));
  ASSERT_EQ(fichiers.size(), 1u);
  const std::string texte = ReadFile(fichiers[0]);
  // The statement covers the period asked for, 1 to 31 March, although its lines run from the 4th
  // to the 20th.
  EXPECT_NE(texte.find("<DTSTART>20240301120000</DTSTART>\r\n<DTEND>20240331120000</DTEND>\r\n"), std::string::npos)
      << texte;
  // 200 - 50.25 = 149.75: the file gives the sum of the booked lines, without the opening 1000
  // that the recap adds to reach 1149,75.
  EXPECT_NE(texte.find("<BALAMT>149.75</BALAMT>"), std::string::npos) << texte;
  EXPECT_EQ(texte.find("Paiement en attente"), std::string::npos);
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_ECRITURES WHERE date_export IS NULL AND ecriture_id = " +
                           std::to_string(enAttente)),
            (RowsT{{"1"}}));
  // Reloaded after the export: the pending line alone is left, still apart.
  EXPECT_EQ(d.RowCount(), 1);
  // The account keeps its recap row with no booked line left, because the pending line still has
  // to be shown.
  EXPECT_EQ(recap.Text(0, recap.ColumnIndex("Nbre_ecritures")), "0");
  EXPECT_EQ(recap.Text(0, aVenir), "-7,77");

  // Without pending lines the column stays hidden.
  r->FIndexCompte = 0;
  // Period and account are widened and exported lines included, so the column is hidden because no
  // pending line is left, not because the selection misses one.
  r->FDateMin.clear();
  r->FDateMax.clear();
  r->FReexportCoche = true;
  db().exec("DELETE FROM T_ECRITURES WHERE ecriture_id = " + std::to_string(enAttente));
  r->Charger();
  EXPECT_FALSE(recap.Column(aVenir).visible);
}

} // namespace
} // namespace qv::test
