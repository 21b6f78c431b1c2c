// The main window's logic without widgets: rights, accounts grid rules, the owner and
// initial-balance command, the toolbar, the accounts and synchronise buttons, the report
// address at first show, and the service actions against the fake service.
#include "app/MainWindowController.h"
#include "app/StartupSequence.h"
#include "app/SyncRun.h"
#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/HttpClient.h"
#include "platform/MachineLock.h"
#include "platform/Text.h"
#include "store/IdentificationSociete.h"
#include "store/OxbSecurityUsers.h"
#include "support/AppTestData.h"
#include "sync/BridgeClient.h"
#include "sync/Providers.h"
#include "sync/SyncDriver.h"
#include "ui/Prompts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace qv {
namespace {

using test::AppInstallation;

// Stands in for the main window. Most calls that show or open something are appended to calls in
// order, so a test can compare the whole list and thereby prove both the sequence and the absence
// of extra openings. Setters such as DefinirTitre keep just the last value, and the two dialogs
// answer from fields the test fills beforehand.
class RecordingView : public TVueFenetrePrincipale {
public:
  explicit RecordingView(TInactivite& AInactivite) : FInactivite(AInactivite) {}
  // Indices into memo1 count from the last ViderMemo1, because that call empties the vector. This
  // is why tests can expect the first line of an action at memo1[0] even after an earlier action
  // wrote to the pane.
  std::vector<std::string> calls, memo1;
  std::string memo2;
  // Empty until the controller applies rights, which lets a test tell "no rights applied yet" from
  // "rights applied and all refused".
  std::optional<TDroitsFenetre> droits;
  std::string titre, statut, banques;
  // Scripted dialogs.
  std::optional<TSaisieSociete> saisie; // nullopt: the dialog is cancelled
  // Gains one entry per dialog that was not cancelled, an empty string meaning the entry was
  // accepted. A cancelled dialog adds nothing, so back() still shows the answer of an earlier one.
  std::vector<std::string> refus;       // what the validator answered
  TSaisieSociete prerempli;
  bool proprietaireChoisi = false;
  std::string proprietaireNom, proprietaireEmail, defautNom, defautEmail;

  void AfficherMessage(const std::string& m) override { calls.push_back("message:" + m); }
  void RafraichirFenetreComptes() override { calls.push_back("refresh"); }
  void AfficherStatutSync() override { calls.push_back("status"); }
  void DefinirTitre(const std::string& t) override { titre = t; }
  void ViderMemo1() override { memo1.clear(); }
  void EcrireMemo1(const std::string& l) override { memo1.push_back(l); }
  void ViderMemo2() override { memo2.clear(); }
  void DefinirMemo2(const std::string& t) override { memo2 = t; }
  void AppliquerDroits(const TDroitsFenetre& d) override { droits = d; }
  void MettreAJourStatutUtilisateur(const std::string& t) override { statut = t; }
  void AfficherListeBanques(const std::string& info) override { banques = info; }
  // Keeps what the controller prefilled before looking at the script, so prerempli is filled even
  // for a cancelled dialog. The controller's own validator then judges the scripted entry, and s
  // is overwritten only when that validator returns an empty text; on a refusal or a cancel the
  // caller gets its structure back unchanged.
  bool SaisirSocieteEtSolde(TSaisieSociete& s, const std::function<std::string(const TSaisieSociete&)>& v) override {
    prerempli = s;
    if (!saisie) return false;
    const std::string r = v(*saisie);
    refus.push_back(r);
    if (!r.empty()) return false; // the test only checks the refusal
    s = *saisie;
    return true;
  }
  // The proposed name and email are recorded and the call is logged before the cancel test, so a
  // test can check the defaults of a dialog that was then abandoned. The three output arguments
  // are written only when the method returns true.
  bool SelectionnerProprietaire(long long& id, std::string& nom, std::string& email, const std::string& dn,
                                const std::string& de) override {
    defautNom = dn;
    defautEmail = de;
    calls.push_back("proprietaire");
    if (!proprietaireChoisi) return false;
    id = 7;
    nom = proprietaireNom;
    email = proprietaireEmail;
    return true;
  }
  // One entry carries the account, the mode and the idle state: a full history of FR76A opened
  // under suspension reads "releves:FR76A:complet (suspendu)", while the toolbar, which passes no
  // account, gives "releves: (suspendu)".
  void OuvrirReleves(const std::string& iban, bool complet) override {
    calls.push_back("releves:" + iban + (complet ? ":complet" : "") + Susp());
  }
  void OuvrirCartes(const std::string& iban) override { calls.push_back("cartes:" + iban + Susp()); }
  void OuvrirLogs() override { calls.push_back("logs" + Susp()); }
  void OuvrirUtilisateurs() override { calls.push_back("utilisateurs" + Susp()); }
  void OuvrirCGV() override { calls.push_back("cgv" + Susp()); }
  bool AfficherMiseAJour(const std::string&, const std::string&, const std::string&) override {
    calls.push_back("miseajour");
    return false;
  }
  void FermerFenetrePrincipale() override { calls.push_back("fermer"); }
  // Compares whole entries, not prefixes. For a window that opens, the text must include the
  // account, the mode and the suffix, as in "releves: (suspendu)"; for the plain notifications
  // "refresh", "status" or "fermer" the word alone is enough.
  bool Called(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }

private:
  // Reads the suspension counter at the moment the window is asked for, so the suffix proves that
  // the idle close was held off during the opening. Tests pair it with a check that the counter is
  // back at 0 afterwards.
  std::string Susp() const { return FInactivite.Suspension() > 0 ? " (suspendu)" : ""; }
  TInactivite& FInactivite;
};

// Wires a real controller and a real synchronisation run to a seeded store, with a recorded view
// and scripted prompts in place of the screen. All of them work on the same dm and etat, so a test
// changes the user, the level or the token box directly there and the next click sees it.
class MainWindowTest : public ::testing::Test {
protected:
  // The installation is seeded before the store is opened, and the controller is built last
  // because it takes references to everything else. The log position is read at the very end, so
  // lines written during the set-up stay out of Log(). Tests start as ADMIN at level 9 and lower
  // the level where they need a refusal.
  void SetUp() override {
    inst.Seed();
    dm = test::OpenStore(inst.folder);
    dm->user_courant_login = "ADMIN";
    dm->user_courant_niveau = 9;
    dm->utilisateur_token_soc = test::kAppUser;
    etat.Edit1 = test::kAppUser;
    AttacherListeBanques(&etat.FDMemTable1);
    sync = std::make_unique<TSyncRun>(*dm, etat, vue);
    ctl = std::make_unique<TControleurPrincipal>(*dm, etat, *sync, vue, prompts, inactivite);
    from = inst.LastLogId();
  }
  // These three settings live outside the fixture and would reach the next test. The bank list
  // points into this fixture's etat, and the company window hook usually captures locals of the
  // test by reference, so both must be detached before those objects are gone.
  void TearDown() override {
    AttacherListeBanques(nullptr);
    TIdentificationSociete::SetFenetreSociete({});
    SetTransportLimits(HttpTransportLimits{});
  }
  // Takes a copy of the current settings so that nothing but the service address changes. Port 1
  // of the local machine is expected to have no listener, so requests fail at the connection and
  // give no HTTP status, unlike a FakeFault, which answers with one.
  void ServiceUnreachable() {
    InstallationSettings s = Installation();
    s.ApiBaseUrl = "http://127.0.0.1:1";
    SetInstallation(s);
  }
  // Only an empty fin is turned into NULL; an empty owner or email is stored as an empty string.
  // The initial balance columns are left out and therefore stay NULL, while the service balance is
  // 12.5 in every row inserted here, which the grid test expects to see as "12,5".
  void InsertAccount(const std::string& iban, const std::string& type, const std::string& bank,
                     const std::string& owner = {}, const std::string& email = {}, const std::string& fin = {}) {
    SQLite::Statement q(dm->Db(), "INSERT INTO T_COMPTES (iban, type_compte, nom_banque, client_raison_sociale, "
                                  "client_email, date_fin_consentement, dernier_solde_bridge) "
                                  "VALUES (:i, :t, :b, :o, :e, NULLIF(:f, ''), 12.5)");
    q.bind(":i", iban);
    q.bind(":t", type);
    q.bind(":b", bank);
    q.bind(":o", owner);
    q.bind(":e", email);
    q.bind(":f", fin);
    q.exec();
  }
  // Reads lines after from, so a test that moves from forward, as the report address cases do,
  // looks at the lines of its current case alone.
  std::vector<test::AppLogLine> Log() { return inst.Log(from); }
  // "operation|message|result|source" of the new log lines.
  std::vector<std::string> LogLines() {
    std::vector<std::string> out;
    for (const auto& l : Log()) out.push_back(l.operation + "|" + l.message + "|" + l.resultat + "|" + l.source);
    return out;
  }
  // Matches the four fields joined by bars exactly, accents and source included. A changed
  // wording, result or source in the controller therefore fails the test, not just a missing line.
  bool HasLine(const std::string& line) {
    const auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  AppInstallation inst;
  std::unique_ptr<TDataModule1> dm;
  TEtatFenetrePrincipale etat;
  TInactivite inactivite;
  // Must be declared after inactivite: members are initialised in declaration order and the view
  // keeps a reference to that object.
  RecordingView vue{inactivite};
  ui::ScriptedPrompts prompts;
  std::unique_ptr<TSyncRun> sync;
  // Declared after sync and the view so that it is destroyed first, since members go in reverse
  // order and the controller was built on references to them.
  std::unique_ptr<TControleurPrincipal> ctl;
  long long from = 0;
};

// ---------------------------------------------------------------- rules without a store

TEST(MainWindowRules, RightsByLevel) {
  // The levels add up: 6 and 7 may read statements and cards, 8 may also synchronise, 9 also gets
  // the four administration entries, and 0 has nothing. Cards share the expected value of
  // statements, as one level opens both.
  struct Case {
    int level;
    bool releves, synchro, admin;
  } cases[] = {{6, true, false, false}, {7, true, false, false}, {8, true, true, false}, {9, true, true, true},
               {0, false, false, false}};
  for (const Case& c : cases) {
    const TDroitsFenetre d = DroitsPourNiveau(c.level);
    EXPECT_EQ(d.RelevesActif, c.releves) << c.level;
    EXPECT_EQ(d.CartesActif, c.releves) << c.level;
    EXPECT_EQ(d.SynchroActif, c.synchro) << c.level;
    for (bool v : {d.AjouterCompteVisible, d.SocieteVisible, d.UtilisateursVisible, d.LogsVisible})
      EXPECT_EQ(v, c.admin) << c.level;
  }
}

// Three groups are covered: columns shown from level 6 on, balances kept for level 9, and columns
// hidden even from level 9. The field " SOCIETE_ID ", with its blanks and capitals, shows that the
// name is trimmed and compared without regard to case. Level 6 is expected to see exactly what
// level 8 sees.
TEST(MainWindowRules, AccountColumnsByLevel) {
  struct Case {
    const char* field;
    bool at8, at9;
  } cases[] = {
      {"iban", true, true},
      {"dernier_solde_bridge", false, true},
      {"solde_initial", false, true},
      {"date_solde_initial", false, true},
      {"Instant_Balance", false, true},
      {"client_email", false, false},
      {"banque_contact_telephone", false, false},
      {"client_adresse", false, false},
      {"chemin_brimcote", false, false},
      {" SOCIETE_ID ", false, false},
      {"chemin_compta", false, false},
      {"code_banque", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChampCompteVisiblePourNiveau(c.field, 8), c.at8) << c.field;
    EXPECT_EQ(ChampCompteVisiblePourNiveau(c.field, 6), c.at8) << c.field;
    EXPECT_EQ(ChampCompteVisiblePourNiveau(c.field, 9), c.at9) << c.field;
  }
}

TEST(MainWindowRules, GeneratedColumns) {
  // Most titles are the field name with underscores turned into blanks, so item_id_bridge becomes
  // "item id bridge". The two exceptions are client_raison_sociale and date_fin_consentement,
  // which have titles of their own.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"compte_id", "compte id", 75},
      {"item_id_bridge", "item id bridge", 135},
      {"code_banque", "code banque", 135},
      {"client_raison_sociale", "Société / client", 220},
      {"date_fin_consentement", "Fin consentement", 105},
      {"account_id_bridge", "account id bridge", 130},
      {"dernier_updated_at", "dernier updated at", 180},
      {"heure_creation", "heure creation", 90},
      {"numero_dossier_calvetta", "numero dossier calvetta", 135},
  };
  for (const auto& [field, caption, width] : cases) {
    EXPECT_EQ(TitreColonneGeneree(field), caption);
    EXPECT_EQ(LargeurColonneGeneree(field), width) << field;
  }
}

TEST(MainWindowRules, ConsentColours) {
  const QDate today(2026, 3, 10);
  auto iso = [&](int d) { return QVariant(QString::fromStdString(IsoDate(today.addDays(d)))); };
  // With 10 March 2026 as today, both ends of the orange range are tested: 10 and 20 March are
  // orange, 21 March has no colour and 9 March is red. The value may be a QDate or text, in ISO
  // form with or without a time or as dd/mm/yyyy. An empty, unreadable or impossible date such as
  // 2026-13-40 gives no colour rather than an error.
  struct Case {
    QVariant value;
    TStyleConsentement style;
  } cases[] = {
      {iso(0), TStyleConsentement::Orange},
      {iso(10), TStyleConsentement::Orange},
      {iso(11), TStyleConsentement::Aucun},
      {iso(-1), TStyleConsentement::Rouge},
      {QVariant(QStringLiteral("09/03/2026")), TStyleConsentement::Rouge},
      {QVariant(QStringLiteral("2026-03-15T00:00:00")), TStyleConsentement::Orange},
      {QVariant(today.addDays(3)), TStyleConsentement::Orange},
      {QVariant(), TStyleConsentement::Aucun},
      {QVariant(QStringLiteral("  ")), TStyleConsentement::Aucun},
      {QVariant(QStringLiteral("bientot")), TStyleConsentement::Aucun},
      {QVariant(QStringLiteral("2026-13-40")), TStyleConsentement::Aucun},
  };
  for (const Case& c : cases) EXPECT_EQ(StyleConsentement(c.value, today), c.style) << c.value.toString().toStdString();
}

TEST(MainWindowRules, CardMarks) {
  // Either sign is enough to make a card: the account type, trimmed and compared without case, or
  // the card mark in the bank name. The second matters because a card can be stored with the type
  // checking.
  EXPECT_TRUE(EstCompteCarteGrille(" Card ", "Banque"));
  EXPECT_TRUE(EstCompteCarteGrille("checking", "Banque Alpha / carte"));
  EXPECT_FALSE(EstCompteCarteGrille("checking", "Banque Alpha"));
  EXPECT_FALSE(NomBanqueMarqueCarte("Banque"));
  EXPECT_TRUE(NomBanqueMarqueCarte("Provider 62 / CARTE"));
}

TEST(MainWindowRules, TitleAndStatusBar) {
  EXPECT_EQ(TitreApplication("1.0.0", "  "), "Quorvane - FileVersion : 1.0.0 - Societe : Non renseignee");
  EXPECT_EQ(TitreApplication("1.0.0", "ACME"), "Quorvane - FileVersion : 1.0.0 - Societe : ACME");
  EXPECT_EQ(TexteStatutUtilisateur(nullptr), "Utilisateur : -   |   Niveau : -");
  // The middle pane takes the text width plus 28 but at least 240, and 280 when the width is given
  // as -1. The first pane gets what is left once the middle pane, the last pane of 30 and a
  // further 34 are taken off: 1000 - 328 - 30 - 34 = 608. With a window of 200 that would be -192,
  // so it stops at 0.
  const std::tuple<int, int, std::array<int, 3>> cases[] = {
      {1000, -1, {656, 280, 30}}, {1000, 100, {696, 240, 30}}, {1000, 300, {608, 328, 30}}, {200, 300, {0, 328, 30}}};
  for (const auto& [width, text, expected] : cases) EXPECT_EQ(LargeursStatusBar(width, text), expected) << text;
}

TEST(MainWindowRules, InitialBalanceValidator) {
  const QDate today(2026, 3, 10);
  // An empty balance makes the date irrelevant, so even unreadable text passes there. A balance of
  // 0 counts as a balance and goes through the date checks. Today is the last accepted date:
  // 10/03/2026 passes and 11/03/2026 is refused as future. The refused text is quoted back for a
  // bad balance but not for a bad date.
  struct Case {
    TSaisieSociete s;
    std::string refus;
  } cases[] = {
      {{"ACME", "", "n'importe quoi"}, ""},
      {{"ACME", "1 234,56", "10/03/2026"}, ""},
      {{"ACME", "0", "01/01/2026"}, ""},
      {{"ACME", "douze", "10/03/2026"}, "Solde initial invalide : douze"},
      {{"ACME", "10", "32/01/2026"}, "Date du solde initial invalide (jj/mm/aaaa)."},
      {{"ACME", "10", "11/03/2026"}, "La date du solde initial ne peut pas être dans le futur."},
  };
  for (const Case& c : cases) EXPECT_EQ(ValiderSaisieSolde(c.s, today), c.refus) << c.s.Solde << " " << c.s.DateSolde;
}

// ---------------------------------------------------------------- accounts grid

TEST_F(MainWindowTest, GridRowsAndLoadErrorsGoToTheTextPane) {
  // Inserted in the reverse of the expected order, so that finding FR76A in row 0 proves the sort
  // and not the order of insertion.
  InsertAccount("FR76B", "checking", "Banque Beta");
  InsertAccount("FR76A", "checking", "Banque Alpha");
  ctl->RafraichirFenetreComptes();
  const TTableComptes& t = ctl->Comptes();
  ASSERT_TRUE(t.Ouverte);
  ASSERT_EQ(t.Lignes.size(), 2u);
  EXPECT_EQ(t.Texte(0, "iban"), "FR76A"); // ordered by bank name
  // The column is asked for in capitals although the schema names it in lower case: the lookup by
  // name ignores case.
  EXPECT_EQ(t.Texte(0, "NOM_BANQUE"), "Banque Alpha");
  EXPECT_EQ(t.TexteAffiche(0, t.Colonne("dernier_solde_bridge")), "12,5");

  // Taking the table away makes the next load fail with a database error. The controller must
  // report it in the text pane, not in a dialog, and keep the two rows already loaded instead of
  // showing an empty grid. The table gets its name back at the end.
  dm->Db().exec("ALTER TABLE T_COMPTES RENAME TO T_COMPTES_OLD");
  ctl->RafraichirFenetreComptes();
  ASSERT_EQ(vue.memo1.size(), 1u);
  EXPECT_EQ(vue.memo1[0].rfind("Erreur chargement grille comptes : ", 0), 0u);
  EXPECT_EQ(ctl->Comptes().Lignes.size(), 2u); // the grid keeps what it had
  dm->Db().exec("ALTER TABLE T_COMPTES_OLD RENAME TO T_COMPTES");
}

TEST_F(MainWindowTest, DoubleClickOpensTheFullHistory) {
  InsertAccount("FR76A", "checking", "Banque Alpha");
  InsertAccount("FR76ACB01", "checking", "Banque Alpha / CARTE");
  InsertAccount("FR76C", "CARD", "Banque Gamma");
  ctl->RafraichirFenetreComptes();
  EXPECT_FALSE(ctl->DoubleClicCompte(0, false)); // right button: nothing
  EXPECT_TRUE(vue.calls.empty());
  // The three rows cover the three routes: a plain account opens the statements with the full
  // history, a card mark in the bank name opens the cards, and so does the type CARD under an
  // unmarked bank name.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ctl->DoubleClicCompte(i, true));
  EXPECT_EQ(vue.calls, (std::vector<std::string>{"releves:FR76A:complet (suspendu)", "cartes:FR76ACB01 (suspendu)",
                                                 "cartes:FR76C (suspendu)"}));
  EXPECT_EQ(inactivite.Suspension(), 0);
  EXPECT_TRUE(HasLine("HISTORIQUE|Ouverture historique complet du compte FR76ACB01 (carte)|OK|Comptes"));
  EXPECT_TRUE(HasLine("HISTORIQUE|Ouverture historique complet du compte FR76A (compte)|OK|Comptes"));
  // A row beyond the loaded ones is refused with false instead of being read from the table.
  EXPECT_FALSE(ctl->DoubleClicCompte(5, true));
}

TEST_F(MainWindowTest, OwnerAndInitialBalanceAreSavedThenCleared) {
  InsertAccount("FR76A", "checking", "Banque Alpha", "Ancien nom");
  ctl->RafraichirFenetreComptes();
  // Fixes the modification date and time written to the row, and also the "today" of the
  // validator, which makes 11/03/2026 a future date further down.
  test::FixedClock clock(QDateTime(QDate(2026, 3, 10), QTime(9, 15, 0)));

  // Three conversions are checked through one entry: the name loses its outer blanks, "1 234,56"
  // is stored as 1234.56 and 01/02/2026 as 2026-02-01.
  vue.saisie = TSaisieSociete{"  ACME Sarl ", "1 234,56", "01/02/2026"};
  ctl->BtnRenseignerSocieteClick(0);
  EXPECT_EQ(vue.prerempli.Nom, "Ancien nom");
  EXPECT_EQ(vue.prerempli.Solde, "");
  EXPECT_EQ(test::Rows(dm->Db(), "SELECT client_raison_sociale, solde_initial, date_solde_initial, "
                                 "date_modification, heure_modification, user_modification FROM T_COMPTES"),
            (std::vector<std::vector<std::string>>{{"ACME Sarl", "1234.56", "2026-02-01", "2026-03-10", "09:15:00", "ADMIN"}}));
  EXPECT_TRUE(HasLine("COMPTES|Nom société/client renseigné pour compte_id=1 : ACME Sarl ; solde initial 1234,56 au "
                      "début du 01/02/2026|OK|Form2"));
  EXPECT_TRUE(vue.Called("refresh"));

  // The stored balance comes back into the dialog in the grid's French form; an empty balance
  // clears it whatever the date says.
  vue.saisie = TSaisieSociete{"ACME Sarl", "", "demain"};
  // The same click proves two things. The prefilled fields show what the previous save stored, and
  // the empty balance then sets both columns to NULL although "demain" is not a date, because the
  // date is not looked at without a balance.
  ctl->BtnRenseignerSocieteClick(0);
  EXPECT_EQ(vue.prerempli.Solde, "1234,56");
  EXPECT_EQ(vue.prerempli.DateSolde, "01/02/2026");
  EXPECT_EQ(test::Rows(dm->Db(), "SELECT solde_initial, date_solde_initial FROM T_COMPTES"),
            (std::vector<std::vector<std::string>>{{"<NULL>", "<NULL>"}}));
  EXPECT_TRUE(HasLine("COMPTES|Nom société/client renseigné pour compte_id=1 : ACME Sarl ; aucun solde initial|OK|Form2"));

  // A future date is refused by the validator; nothing is written.
  vue.saisie = TSaisieSociete{"ACME Sarl", "10", "11/03/2026"};
  ctl->BtnRenseignerSocieteClick(0);
  EXPECT_EQ(vue.refus.back(), "La date du solde initial ne peut pas être dans le futur.");

  // Emptying the name asks first, Enter answering No; No leaves the account as it was.
  vue.saisie = TSaisieSociete{"   ", "", ""};
  // The Default answer stands for pressing Enter, so its effect depends on which button the prompt
  // proposes. The check on defaultYes below pins that to No, and the stored name staying as it was
  // shows that the erasure was not done.
  prompts.answers.push_back(ui::ScriptedPrompts::Answer::Default);
  ctl->BtnRenseignerSocieteClick(0);
  EXPECT_EQ(prompts.LastText(), "Le nom société/client est vide. Confirmer l'effacement ?");
  EXPECT_FALSE(prompts.Last()->defaultYes);
  EXPECT_EQ(test::Rows(dm->Db(), "SELECT client_raison_sociale FROM T_COMPTES"),
            (std::vector<std::vector<std::string>>{{"ACME Sarl"}}));
}

TEST_F(MainWindowTest, OwnerDialogGuards) {
  ctl->BtnRenseignerSocieteClick(0); // grid never loaded
  EXPECT_EQ(prompts.LastText(), "Sélectionne d'abord un compte bancaire dans la grille.");
  InsertAccount("FR76A", "checking", "Banque Alpha");
  ctl->RafraichirFenetreComptes();
  // A loaded grid without a selected row gets the same message as a grid that was not loaded at
  // all.
  ctl->BtnRenseignerSocieteClick(-1);
  EXPECT_EQ(prompts.LastText(), "Sélectionne d'abord un compte bancaire dans la grille.");
  vue.saisie.reset();
  ctl->BtnRenseignerSocieteClick(0); // cancelled: nothing
  // Neither the two refusals for lack of a selection nor the cancelled dialog may leave a line in
  // the log.
  EXPECT_TRUE(LogLines().empty());
  // The grid still holds its row after the database is closed, so the selection check passes and
  // the click gets as far as the connection check.
  dm->CloseDatabase();
  ctl->BtnRenseignerSocieteClick(0);
  EXPECT_EQ(prompts.LastText(), "Base SQLite non connectée.");
}

// ---------------------------------------------------------------- toolbar

TEST_F(MainWindowTest, ToolbarOpensWindowsWithTheIdleCloseSuspended) {
  ctl->BtnRelevesClick();
  ctl->BtnCartesClick();
  ctl->BtnLogsModalClick();
  ctl->BtnUtilisateursQuorvaneClick();
  ctl->BtnCGVClick();
  // The toolbar passes an empty account to the statement and card windows, hence nothing between
  // the colon and the suffix. All five openings happen under suspension, and the counter must be
  // back at 0 after them.
  EXPECT_EQ(vue.calls, (std::vector<std::string>{"releves: (suspendu)", "cartes: (suspendu)", "logs (suspendu)",
                                                 "utilisateurs (suspendu)", "cgv (suspendu)"}));
  EXPECT_EQ(inactivite.Suspension(), 0);
  // With the database closed, these two buttons must refuse with a message and open nothing.
  dm->CloseDatabase();
  vue.calls.clear();
  ctl->BtnUtilisateursQuorvaneClick();
  ctl->BtnCGVClick();
  EXPECT_TRUE(vue.calls.empty());
  EXPECT_EQ(prompts.Texts(), (std::vector<std::string>{"Base SQLite non connectee.", "Base SQLite non connectee."}));
}

TEST_F(MainWindowTest, CompanyWindowIsForLevelNine) {
  dm->user_courant_login = "MARC";
  dm->user_courant_niveau = 8;
  ctl->BtnSocieteClick();
  EXPECT_EQ(prompts.LastText(), "Identification societe reservee au niveau 9 (administrateur).");
  EXPECT_TRUE(HasLine("DROITS|Tentative d'ouverture Identification societe refusee pour MARC|REFUSE|Societe"));

  dm->user_courant_niveau = 9;
  // Starts at a value the counter does not take here, so a hook that is not called at all fails
  // the check below instead of passing by chance.
  int suspended = -1;
  // Replaces the company window. It writes the new name as the window would and returns true for
  // "saved"; the controller must then read the name again from the database, since dm and the
  // title are expected to show it.
  TIdentificationSociete::SetFenetreSociete([&](SQLite::Database& db) {
    suspended = inactivite.Suspension();
    db.exec("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = 'Nouvelle Societe'");
    return true;
  });
  ctl->BtnSocieteClick();
  EXPECT_EQ(suspended, 1);
  EXPECT_EQ(prompts.LastText(), "Identification societe enregistree : Nouvelle Societe");
  EXPECT_EQ(dm->societe_courante_raison, "Nouvelle Societe");
  // Compares the title from the company part on, because the text before it contains the version
  // of the executable.
  EXPECT_EQ(vue.titre.substr(vue.titre.find(" - Societe : ")), " - Societe : Nouvelle Societe");
  EXPECT_TRUE(HasLine("SOCIETE|Ouverture de la fiche identification societe par MARC|DEBUT|Societe"));
}

// ---------------------------------------------------------------- first show

TEST_F(MainWindowTest, FirstShowLogsBanksRightsAndVersionOnce) {
  // Without a version address the check still counts as done and writes its single VERSION line,
  // so the test needs no version answer from the service.
  InstallationSettings s = Installation();
  s.VersionUrl.clear();
  SetInstallation(s);
  ctl->FormShow();
  const auto lines = LogLines();
  EXPECT_TRUE(HasLine("PROVIDERS|FDMemTable1 : 2 providers | 62=True | 122=True|INFO|Form2"));
  EXPECT_TRUE(HasLine("PROGRAMME|Entrée dans le programme|OK|Form2"));
  ASSERT_TRUE(vue.droits.has_value());
  EXPECT_TRUE(vue.droits->LogsVisible);
  EXPECT_FALSE(etat.Edit2.empty()); // token asked for the company's user
  EXPECT_TRUE(vue.Called("refresh"));
  EXPECT_TRUE(vue.Called("status"));
  EXPECT_EQ(vue.titre, TitreApplication(TQuorvaneVersion::VersionExecutable(), "Societe Test"));
  EXPECT_EQ(vue.statut, "Utilisateur : ADMIN   |   Niveau : 9");
  auto version = std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("VERSION|", 0) == 0; });
  EXPECT_EQ(version, 1);
  EXPECT_TRUE(ctl->ControleVersionEffectue());
  // A window can be shown again after being hidden. The second show must not repeat the version
  // check, which the unchanged count of VERSION lines proves.
  ctl->FormShow();
  const auto again = LogLines();
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [](const std::string& l) { return l.rfind("VERSION|", 0) == 0; }),
            1);
  EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(MainWindowTest, MissingReportAddressClosesForLevelEight) {
  dm->Db().exec("UPDATE T_IDENTIFICATION_SOCIETE SET email = ''");
  dm->user_courant_login = "MARC";
  dm->user_courant_niveau = 8;
  // Level 8 cannot fill in the missing address, so the start ends here: the user gets one message,
  // Termine is set with exit code 0, and the line saying that the program was entered is not
  // written. The alert about the missing address has to come first in the log, before the refusal.
  ctl->FormShow();
  EXPECT_TRUE(etat.Termine);
  EXPECT_EQ(etat.ExitCode, 0);
  EXPECT_EQ(prompts.Texts(), (std::vector<std::string>{"L'identification de la societe doit etre completee par un "
                                                       "administrateur (niveau 9). Quorvane va se fermer."}));
  EXPECT_TRUE(HasLine("DROITS|Identification societe requise mais utilisateur non administrateur : MARC|REFUSE|Societe"));
  EXPECT_FALSE(HasLine("PROGRAMME|Entrée dans le programme|OK|Form2"));
  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().operation, "SOCIETE");
  EXPECT_EQ(log.front().resultat, "ALERTE");
}

TEST_F(MainWindowTest, MissingReportAddressOpensTheCompanyWindowForLevelNine) {
  dm->Db().exec("UPDATE T_IDENTIFICATION_SOCIETE SET email = NULL");
  // Covers the three ways out of the forced window: a valid address lets the start go on, a cancel
  // ends it, and a saved but invalid address ends it too. The last case shows that a window
  // reporting "saved" is not enough, because the stored address is checked again afterwards.
  struct Case {
    const char* email; // what the window saves; nullptr: cancelled
    bool goesOn;
    const char* line;
    const char* message;
  } cases[] = {
      {"compta@acme.test", true, "SOCIETE|Email des rapports valide au demarrage : compta@acme.test|OK|Form2", nullptr},
      {nullptr, false, "SOCIETE|Identification obligatoire abandonnee : fermeture de Quorvane|ECHEC|Form2",
       "L'email des rapports reste obligatoire. Quorvane va se fermer."},
      {"pas-une-adresse", false, nullptr, "L'email des rapports n'est pas valide. Quorvane va se fermer."},
  };
  for (const Case& c : cases) {
    dm->Db().exec("UPDATE T_IDENTIFICATION_SOCIETE SET email = NULL");
    // The cases share one fixture and each leaves its mark: an address in the table, the end flag,
    // prompts and log lines. All four are put back so that a case is judged on its own results.
    etat.Termine = false;
    prompts.Clear();
    from = inst.LastLogId();
    int suspended = -1;
    TIdentificationSociete::SetFenetreSociete([&](SQLite::Database& db) {
      suspended = inactivite.Suspension();
      if (!c.email) return false;
      SQLite::Statement u(db, "UPDATE T_IDENTIFICATION_SOCIETE SET email = :e");
      u.bind(":e", c.email);
      u.exec();
      return true;
    });
    // The return value and the end flag must say opposite things: true lets the start go on, and
    // false comes with Termine set.
    EXPECT_EQ(ctl->ExigerEmailRapportSociete(), c.goesOn);
    EXPECT_EQ(etat.Termine, !c.goesOn);
    EXPECT_EQ(suspended, 1);
    EXPECT_EQ(inactivite.Suspension(), 0);
    ASSERT_FALSE(prompts.shown.empty());
    EXPECT_EQ(prompts.shown.front().text, "L'email des rapports de synchronisation doit etre renseigne avant "
                                          "d'utiliser Quorvane.\r\n\r\nLa fiche Identification societe va "
                                          "maintenant s'ouvrir.");
    if (c.message) {
      EXPECT_EQ(prompts.LastText(), c.message);
    }
    if (c.line) {
      EXPECT_TRUE(HasLine(c.line)) << c.line;
    }
  }
}

// ---------------------------------------------------------------- accounts and synchronise buttons

TEST_F(MainWindowTest, AccountsButtonRefreshesTheGridFromTheService) {
  ctl->Button9Click();
  EXPECT_FALSE(ctl->btoken().empty());
  // The token obtained for the list goes both to the controller and to the hidden box, from which
  // later actions such as the link creation take it.
  EXPECT_EQ(ctl->btoken(), etat.Edit2);
  EXPECT_TRUE(HasLine("COMPTES|Chargement liste des comptes Bridge|DEBUT|Form2"));
  EXPECT_TRUE(HasLine("COMPTES|Liste des comptes Bridge terminée|OK|Form2"));
  EXPECT_TRUE(vue.Called("refresh"));
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_COMPTES"), 3);
}

TEST_F(MainWindowTest, AccountsButtonHasItsOwnBudgetOfWaits) {
  // An earlier run spent its budget of waits: the list a person asks for still gets its new try.
  auto spent = std::make_shared<HttpRetryBudget>(std::chrono::milliseconds(0));
  bool first = false;
  // A budget of 0 ms cannot grant a wait of one second. This confirms that the budget handed to dm
  // really is used up before the button is clicked.
  ASSERT_FALSE(spent->Take(std::chrono::seconds(1), first));
  dm->bridge_budget_attentes = spent;
  test::FakeFault f;
  f.path = "/v3/aggregation/accounts";
  f.status = 503;
  inst.fake.AddFault(f);
  ctl->Button9Click();
  EXPECT_TRUE(HasLine("COMPTES|Liste des comptes Bridge terminée|OK|Form2"));
  // One wait and two requests: the 503 meets the first request and the new try succeeds. With the
  // spent budget still in force there would have been no second request.
  EXPECT_EQ(inst.fake.RetryWaits().size(), 1u);
  EXPECT_EQ(inst.fake.RequestsTo("/v3/aggregation/accounts").size(), 2u);
  // The action puts a new budget object in dm instead of refilling the old one, which another
  // holder of the shared pointer may still be using.
  EXPECT_NE(dm->bridge_budget_attentes, spent);
}

TEST_F(MainWindowTest, AccountsButtonWithoutToken) {
  ServiceUnreachable();
  ctl->Button9Click();
  EXPECT_EQ(prompts.LastText(), "Token Bridge manquant ou impossible à rafraîchir");
  EXPECT_TRUE(HasLine("COMPTES|Liste comptes annulée : token Bridge manquant|ECHEC|Form2"));
  // Without a token the action stops before the list is asked for, so the grid is not reloaded
  // either.
  EXPECT_FALSE(vue.Called("refresh"));
}

TEST_F(MainWindowTest, SynchroniseButtonChecksLevelAndAccountsBeforeTheLock) {
  ServiceUnreachable();
  ctl->RafraichirFenetreComptes(); // open and empty
  dm->user_courant_login = "LUC";
  dm->user_courant_niveau = 7;
  // Level 7 is stopped by the rights check, before any contact with the service: the only message
  // is the refusal, not the one about a missing token.
  ctl->Button4Click();
  EXPECT_TRUE(HasLine("DROITS|Tentative de synchronisation manuelle refusee pour LUC|REFUSE|Form2.Button4Click"));
  EXPECT_EQ(prompts.LastText(), "Synchronisation reservee aux niveaux 8 et 9.");

  dm->user_courant_niveau = 8;
  prompts.Clear();
  // Level 8 passes the rights check, the account refresh fails for lack of a service, and the
  // check for stored accounts then ends the action. The order of the two messages shows this
  // sequence.
  ctl->Button4Click();
  // The account refresh runs first, whatever its outcome.
  EXPECT_EQ(prompts.Texts(), (std::vector<std::string>{"Token Bridge manquant ou impossible à rafraîchir",
                                                       "Vous devez ajouter un cpte bancaire"}));
  // The lock writes lines containing "Verrou" to the log, so finding none proves that the action
  // ended before taking it.
  for (const auto& l : Log()) EXPECT_EQ(l.message.find("Verrou"), std::string::npos) << l.message;
}

TEST_F(MainWindowTest, SynchroniseButtonRunsTheSynchronisation) {
  dm->user_courant_niveau = 8;
  ctl->Button4Click();
  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(test::HasMessage(log, "Lancement synchronisation bancaire (manuelle)"));
  // The release of the lock is the last line of the whole action. Anything logged after it would
  // mean that work was still being done outside the lock.
  EXPECT_EQ(log.back().message, "Verrou global de synchronisation libere");
  EXPECT_GT(inst.Count("SELECT COUNT(*) FROM T_ECRITURES"), 0);
}

TEST_F(MainWindowTest, ActionsOnSharedTablesWaitForARunningSynchronisation) {
  // The progress window pumps events: a click may arrive while the run is under way.
  dm->user_courant_niveau = 9;
  std::vector<std::string> during;
  bool once = false;
  dm->FOnSyncProgress = [&](const std::string&) {
    // Progress is reported several times in a run. The guard makes the clicks happen once, so that
    // exactly three messages are expected.
    if (once) return;
    once = true;
    ctl->Button9Click();
    ctl->Button1Click();
    // Prepares a Yes in case the reset asks its question. If the check for a running
    // synchronisation came after that question, the confirmation text would show up in during and
    // the comparison would fail.
    prompts.answers.push_back(ui::ScriptedPrompts::Answer::Yes);
    ctl->BtnResetCacheBanquesClick();
    during = prompts.Texts();
  };
  EXPECT_TRUE(sync->LancerSynchro(false));
  EXPECT_EQ(during, (std::vector<std::string>(3, "Attendez la fin de la synchronisation.")));
}

// ---------------------------------------------------------------- last synchronisation panel

TEST_F(MainWindowTest, LastSynchronisationStatus) {
  EXPECT_EQ(ctl->StatutSync().Texte, "Aucune synchronisation effectuee");
  EXPECT_FALSE(ctl->StatutSync().Vert);
  const QDateTime quand(QDate(2026, 2, 14), QTime(8, 5, 0));
  PersisterStatutDerniereSync(*dm, 3, quand);
  EXPECT_EQ(ctl->StatutSync().Texte, "Derniere synchronisation le 14/02/2026 a 08:05 --- 3 nouvelle(s) ecriture(s) au total");
  EXPECT_TRUE(ctl->StatutSync().Vert);
  // Green needs at least one new entry, not merely a date: a run that found nothing shows its date
  // and count but is not green.
  dm->Db().exec("UPDATE T_IDENTIFICATION_SOCIETE SET derniere_sync_nb = 0"); // a stored count of 0 with a date
  EXPECT_FALSE(ctl->StatutSync().Vert);
  EXPECT_EQ(ctl->StatutSync().Texte, "Derniere synchronisation le 14/02/2026 a 08:05 --- 0 nouvelle(s) ecriture(s) au total");
}

TEST_F(MainWindowTest, LastSynchronisationDoubleClickTestsTheBankNameOnly) {
  // Writes straight into the controller's rows, so the panel can be tested without a
  // synchronisation having filled it.
  auto& rows = ctl->DerniereSync().rows;
  rows = {TDerniereSyncCompte{1, "FR76ACB01", "Banque Alpha / CARTE", "", {}, "", 2, "1002"},
          TDerniereSyncCompte{2, "FR76C", "Banque Gamma", "", {}, "", 1, "9"},
          TDerniereSyncCompte{3, "  ", "Banque", "", {}, "", 1, "9"}};
  // Goes one step past both ends on purpose. Of the five clicks, -1 and 3 are out of range and row
  // 2 has a blank account, so only rows 0 and 1 open a window: the marked name goes to the cards,
  // the other to the full history.
  for (int i = -1; i < 4; ++i) ctl->DoubleClicDerniereSync(i);
  EXPECT_EQ(vue.calls, (std::vector<std::string>{"cartes:FR76ACB01 (suspendu)", "releves:FR76C:complet (suspendu)"}));
}

// ---------------------------------------------------------------- service actions

TEST_F(MainWindowTest, BanksListFromTheServiceOrTheCache) {
  ctl->Button1Click();
  EXPECT_EQ(vue.banques, "2 banques verifiees depuis Bridge - 2 nouvelle(s) ajoutee(s) au cache.");
  EXPECT_TRUE(HasLine("PROVIDERS|Ouverture de la liste des banques|DEBUT|Form2"));
  EXPECT_TRUE(HasLine("PROVIDERS|" + vue.banques + "|OK|Form2"));
  EXPECT_EQ(etat.FDMemTable1.RecordCount(), 2u);

  // The two banks stored by the first click are now the source of the list, and the text says that
  // it comes from the cache.
  ServiceUnreachable();
  ctl->Button1Click();
  EXPECT_EQ(vue.banques, "Bridge injoignable - affichage du cache local : 2 banque(s).");
  EXPECT_EQ(inactivite.Suspension(), 0);

  prompts.answers.push_back(ui::ScriptedPrompts::Answer::No);
  ctl->BtnResetCacheBanquesClick();
  EXPECT_EQ(prompts.LastText(), "Reinitialiser completement le cache des banques ?\r\n(la liste sera rechargee depuis Bridge)");
  EXPECT_FALSE(prompts.Last()->defaultYes);
  // The confirmed reset happens while the service is still unreachable. The two rows must survive
  // it: a cache emptied before the new list has arrived would leave no banks to choose from.
  prompts.answers.push_back(ui::ScriptedPrompts::Answer::Yes);
  ctl->BtnResetCacheBanquesClick();
  EXPECT_EQ(prompts.LastText(), "Bridge injoignable : le cache existant a ete conserve.");
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_PROVIDERS"), 2);
}

TEST_F(MainWindowTest, TokenButtonKeepsTheTokenOutOfThePanes) {
  etat.Edit2 = "ancien";
  ctl->Button2Click();
  ASSERT_FALSE(ctl->btoken().empty());
  EXPECT_EQ(etat.Edit2, ctl->btoken());
  ASSERT_EQ(vue.memo1.size(), 1u);
  // A prefix test that accepts any status from 200 to 209, as the exact success code does not
  // matter here.
  EXPECT_EQ(vue.memo1[0].rfind("response status code = 20", 0), 0u);
  EXPECT_NE(vue.memo2.find("access_token"), std::string::npos);
  // The answer is shown with its field names, so "access_token" is present, but the value itself
  // must not appear in the pane.
  EXPECT_EQ(vue.memo2.find(ctl->btoken()), std::string::npos);
  const auto req = inst.fake.RequestsTo("/v3/aggregation/authorization/token");
  ASSERT_FALSE(req.empty());
  EXPECT_EQ(req.back().body, "{\"external_user_id\":\"" + std::string(test::kAppUser) + "\"}");
}

TEST_F(MainWindowTest, TokenButtonRefusedKeepsTheHiddenBox) {
  etat.Edit1 = "  " + std::string(test::kAppUser); // sent as typed
  etat.Edit2 = "ancien";
  ctl->Button2Click();
  const auto req = inst.fake.RequestsTo("/v3/aggregation/authorization/token");
  ASSERT_FALSE(req.empty());
  EXPECT_NE(req.back().body.find("\"  QVTEST-USER\""), std::string::npos);
  // A refusal empties the controller's token but leaves the hidden box alone, so the two differ
  // after a failed request while they are equal after a successful one.
  EXPECT_TRUE(ctl->btoken().empty());
  EXPECT_EQ(etat.Edit2, "ancien");
  ASSERT_GE(vue.memo1.size(), 2u);
  EXPECT_EQ(vue.memo1[1], "Response Status Code = 404");

  ServiceUnreachable();
  // Without a connection there is no status to show. The pane starts again with the reason of the
  // failure, which also proves that the lines of the 404 were cleared.
  ctl->Button2Click();
  ASSERT_FALSE(vue.memo1.empty());
  EXPECT_EQ(vue.memo1[0].rfind("ConnectFailReason: ", 0), 0u);
}

TEST_F(MainWindowTest, LinkActionRefusalsStopBeforeAnyRequest) {
  dm->user_courant_login = "MARC";
  dm->user_courant_niveau = 8;
  // The checks are met one after another: level, owner, email, then token. Each block below
  // satisfies the previous check and stops at the next one, so a changed order shows up as a wrong
  // message.
  ctl->Button3Click(0);
  EXPECT_EQ(prompts.LastText(), "Demande de compte bancaire reservee au niveau 9 (administrateur).");
  EXPECT_TRUE(HasLine("DROITS|Tentative d'ajout de compte bancaire refusee pour MARC|REFUSE|Form2"));

  dm->user_courant_niveau = 9;
  InsertAccount("FR76A", "checking", "Banque Alpha", "", "");
  // The account has no email of its own, so the bank's contact is what the owner dialog must
  // propose.
  dm->Db().exec("UPDATE T_COMPTES SET banque_contact_email = 'contact@banque.test', banque_contact_nom = 'Contact'");
  ctl->RafraichirFenetreComptes();
  ctl->Button3Click(0);
  EXPECT_EQ(vue.defautEmail, "contact@banque.test");
  EXPECT_EQ(vue.defautNom, "Contact");
  EXPECT_EQ(vue.memo1.back(), "Creation du lien Bridge annulee : proprietaire non selectionne.");

  vue.proprietaireChoisi = true;
  vue.proprietaireNom = "Jean";
  vue.proprietaireEmail = "jean.example.test";
  ctl->Button3Click(0);
  EXPECT_EQ(prompts.LastText(), "Email proprietaire manquant ou invalide.");

  vue.proprietaireEmail = "jean@example.test";
  // A token box holding only blanks counts as empty.
  etat.Edit2 = "  ";
  ctl->Button3Click(0);
  EXPECT_EQ(prompts.LastText(), "Token Bridge manquant. Recupere d'abord le token Bridge avant de creer la session.");
  EXPECT_TRUE(inst.fake.RequestsTo("/v3/aggregation/connect-sessions").empty());
}

TEST_F(MainWindowTest, LinkActionCreatesTheSessionMailsAndRecordsTheLink) {
  vue.proprietaireChoisi = true;
  vue.proprietaireNom = "Jean Dupont";
  // The blanks around the address are deliberate: the request, the message, the pane and the
  // stored row must all carry the trimmed form.
  vue.proprietaireEmail = " jean@example.test ";
  etat.Edit2 = ObtenirTokenBridge(*dm, "", test::kAppUser);
  ASSERT_FALSE(etat.Edit2.empty());
  // No grid row is selected. The action does not need an account, since the row merely supplies
  // defaults for the owner dialog.
  ctl->Button3Click(-1);
  ASSERT_EQ(inst.fake.RequestsTo("/v3/aggregation/connect-sessions").size(), 1u);
  EXPECT_EQ(inst.fake.RequestsTo("/v3/aggregation/connect-sessions")[0].body, "{\"user_email\":\"jean@example.test\"}");
  EXPECT_EQ(prompts.LastText(), "Lien d'autorisation bancaire envoye a jean@example.test");
  ASSERT_GE(vue.memo1.size(), 3u);
  EXPECT_EQ(vue.memo1[0], "Creation session Bridge pour : Jean Dupont <jean@example.test>");
  EXPECT_EQ(vue.memo1.back(), "Lien Bridge envoye par mail a jean@example.test");
  const auto mails = inst.smtp.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].body.find("https://connect.example.test/session/"), std::string::npos);
  EXPECT_EQ(test::Rows(*inst.OpenDb(), "SELECT resultat, message, email FROM T_ENVOIS_LIENS_BRIDGE"),
            (std::vector<std::vector<std::string>>{{"OK", "Lien Bridge envoye par mail a jean@example.test",
                                                    "jean@example.test"}}));
  EXPECT_EQ(inactivite.Suspension(), 0);
}

TEST_F(MainWindowTest, IdleTickClosesTheWindowAndLogsIt) {
  std::int64_t now = 0;
  // Replaces the clock with a local counter in milliseconds, so that a minute passes without
  // waiting. Configurer comes after it so that the delay is counted on this clock.
  inactivite.DefinirHorloge([&] { return now; });
  inactivite.Configurer(1);
  now += 30000;
  EXPECT_FALSE(ctl->TimerInactiviteTick(TEtatRepos{}));
  now += 30000;
  // The limit itself counts as reached: one minute is 60000 ms, the first tick at 30000 leaves the
  // window open and the second at exactly 60000 closes it.
  EXPECT_TRUE(ctl->TimerInactiviteTick(TEtatRepos{}));
  EXPECT_TRUE(vue.Called("fermer"));
  EXPECT_TRUE(HasLine("PROGRAMME|Fermeture automatique apres 1 minute(s) sans activite sur la fiche principale|OK|Form2"));
}

TEST_F(MainWindowTest, ASessionActsWithTheRightsItsUserHasNow) {
  // A login as boss, level 9; another administrator then changes the row.
  TOxbSecurityUsers::EnsureSchema(ConnectionOf(*dm));
  dm->Db().exec("INSERT INTO T_USERS (user_login, user_nom, niveau_acces, user_droits, user_actif, password_hash) "
                "VALUES ('boss', 'Patron', 9, 'ADMIN', 1, 'OXBSHA256$30000$S$D')");
  // Must directly follow the insert into T_USERS: InsertAccount below adds a row of its own, after
  // which the last row id would belong to the account.
  dm->user_courant_id = dm->Db().getLastInsertRowid();
  dm->user_courant_login = "boss";
  dm->user_courant_droits = "ADMIN";
  // Marks the user as coming from a login. The row in T_USERS then counts at each action, whereas
  // most other tests here set a level by hand that has no such row behind it.
  dm->user_courant_session = true;
  InsertAccount("FR76A", "checking", "Banque Alpha", "", "");
  ctl->RafraichirFenetreComptes();

  dm->Db().exec("UPDATE T_USERS SET niveau_acces = 8, user_droits = 'IMPORT' WHERE user_login = 'boss'");
  ctl->Button3Click(0);
  // The change is announced before the action is judged, and the action is judged with the new
  // level 8. The owner dialog must not open in between, and the buttons, the status text and dm
  // must already show the new rights.
  EXPECT_EQ(prompts.Texts(), (std::vector<std::string>{
                                 "Votre niveau d'acces Quorvane a ete modifie par un administrateur : niveau 8 "
                                 "(Synchronisation + Export).",
                                 "Demande de compte bancaire reservee au niveau 9 (administrateur)."}));
  EXPECT_FALSE(vue.Called("proprietaire"));
  ASSERT_TRUE(vue.droits);
  EXPECT_FALSE(vue.droits->UtilisateursVisible);
  EXPECT_TRUE(vue.droits->SynchroActif);
  EXPECT_EQ(vue.statut, "Utilisateur : boss   |   Niveau : 8");
  EXPECT_EQ(dm->user_courant_droits, "IMPORT");
  EXPECT_TRUE(HasLine("DROITS|Droits de boss relus : niveau 9 -> 8|INFO|Session"));

  // Deactivated: nothing is opened any more.
  dm->Db().exec("UPDATE T_USERS SET user_actif = 0 WHERE user_login = 'boss'");
  prompts.Clear();
  // The deactivation is announced by the first click alone, and both clicks are then refused:
  // three messages for two actions.
  ctl->BtnRelevesClick();
  ctl->DoubleClicCompte(0, true);
  EXPECT_EQ(prompts.Texts(), (std::vector<std::string>{
                                 "Votre compte Quorvane a ete desactive par un administrateur : vos droits sont "
                                 "retires.",
                                 "Consultation reservee aux utilisateurs actifs des niveaux 6 a 9.",
                                 "Consultation reservee aux utilisateurs actifs des niveaux 6 a 9."}));
  EXPECT_EQ(dm->user_courant_niveau, 0);
  EXPECT_FALSE(vue.droits->RelevesActif);
  for (const auto& c : vue.calls) EXPECT_EQ(c.rfind("releves", 0), std::string::npos) << c;

  // Given back a level: the next action has it.
  dm->Db().exec("UPDATE T_USERS SET user_actif = 1, niveau_acces = 7, user_droits = 'EXPORT' WHERE user_login = 'boss'");
  prompts.Clear();
  ctl->BtnRelevesClick();
  EXPECT_EQ(prompts.Texts(), std::vector<std::string>{
                                 "Votre niveau d'acces Quorvane a ete modifie par un administrateur : niveau 7 (Export)."});
  EXPECT_TRUE(vue.Called("releves: (suspendu)"));
}

TEST_F(MainWindowTest, ADeactivatedSessionDoesNothingAnyMore) {
  TOxbSecurityUsers::EnsureSchema(ConnectionOf(*dm));
  dm->Db().exec("INSERT INTO T_USERS (user_login, user_nom, niveau_acces, user_droits, user_actif, password_hash) "
                "VALUES ('compta', 'Comptable', 7, 'EXPORT', 1, 'OXBSHA256$30000$S$D')");
  dm->user_courant_id = dm->Db().getLastInsertRowid();
  dm->user_courant_login = "compta";
  dm->user_courant_niveau = 7;
  dm->user_courant_droits = "EXPORT";
  dm->user_courant_session = true;
  InsertAccount("FR76A", "checking", "Banque Alpha", "Ancien nom");
  ctl->RafraichirFenetreComptes();
  dm->Db().exec("UPDATE T_USERS SET user_actif = 0 WHERE user_login = 'compta'");

  // Scripts a complete, valid entry, so that a dialog opened by mistake would be accepted and
  // would change the row checked at the end.
  vue.saisie = TSaisieSociete{"Autre nom", "999,99", "01/02/2026"};
  ctl->BtnRenseignerSocieteClick(0);
  ctl->Button2Click();
  ctl->Button9Click();
  ctl->Button4Click();
  ctl->Button1Click();
  const std::string refus = "Action reservee aux utilisateurs actifs des niveaux 6 a 9.";
  // Five actions give six messages: the deactivation once, then one refusal for each action.
  EXPECT_EQ(prompts.Texts(), (std::vector<std::string>{
                                 "Votre compte Quorvane a ete desactive par un administrateur : vos droits sont "
                                 "retires.",
                                 refus, refus, refus, refus, refus}));
  EXPECT_TRUE(HasLine("DROITS|Action refusee pour compta|REFUSE|Form2"));
  // Neither the balance nor the service was touched.
  EXPECT_EQ(test::Rows(dm->Db(), "SELECT client_raison_sociale, solde_initial FROM T_COMPTES"),
            (std::vector<std::vector<std::string>>{{"Ancien nom", "<NULL>"}}));
  EXPECT_TRUE(inst.fake.RequestsTo("/v3/aggregation/authorization/token").empty());
  EXPECT_TRUE(inst.fake.RequestsTo("/v3/aggregation/accounts").empty());
  EXPECT_TRUE(ctl->btoken().empty());
}

TEST_F(MainWindowTest, RightsThatCannotBeReadAreSaidInFrenchAndLoggedInFull) {
  TOxbSecurityUsers::EnsureSchema(ConnectionOf(*dm));
  dm->Db().exec("INSERT INTO T_USERS (user_login, user_nom, niveau_acces, user_droits, user_actif, password_hash) "
                "VALUES ('boss', 'Patron', 9, 'ADMIN', 1, 'OXBSHA256$30000$S$D')");
  dm->user_courant_id = dm->Db().getLastInsertRowid();
  dm->user_courant_login = "boss";
  dm->user_courant_niveau = 9;
  dm->user_courant_droits = "ADMIN";
  dm->user_courant_session = true;
  // Makes the rights query fail with a real SQLite error. The user gets a general sentence in
  // French, while the log keeps SQLite's own text, which is what a maintainer needs to find the
  // cause.
  dm->Db().exec("ALTER TABLE T_USERS RENAME TO T_USERS_ABSENTE");
  ctl->BtnRelevesClick();
  dm->Db().exec("ALTER TABLE T_USERS_ABSENTE RENAME TO T_USERS");
  // Uses at(0) so that an empty list raises an exception and fails the test instead of reading
  // past the end.
  EXPECT_EQ(prompts.Texts().at(0), "Verification des droits impossible : erreur de la base de données");
  EXPECT_TRUE(HasLine("DROITS|Verification des droits impossible : no such table: T_USERS|ECHEC|Session"));
  EXPECT_FALSE(vue.Called("releves"));
}

TEST_F(MainWindowTest, LinkActionMailsOnlyASingleLineHttpsAddressWithAHost) {
  vue.proprietaireChoisi = true;
  vue.proprietaireNom = "Jean Dupont";
  vue.proprietaireEmail = "jean@example.test";
  etat.Edit2 = ObtenirTokenBridge(*dm, "", test::kAppUser);
  ASSERT_FALSE(etat.Edit2.empty());
  // The link goes into a mail, so its form is checked first and the first rule broken gives the
  // reason. The order shows where several rules apply: the texts with a line break also contain
  // blanks but are reported for the line break, and a tab counts as a control character, not as a
  // blank.
  struct Case {
    std::string url;
    std::string raison;
  } cases[] = {
      {"http://evil.example/phish", "le lien n'est pas une adresse https://"},
      {"javascript:alert(1)", "le lien n'est pas une adresse https://"},
      {"https://evil.example/x\r\n\r\nAppelez le 0800 000 000 pour valider",
       "le lien contient un saut de ligne ou un caractere de controle"},
      {"https://evil.example/x\nCc: autre@evil.test", "le lien contient un saut de ligne ou un caractere de controle"},
      {"https://evil.example/x y", "le lien contient un blanc"},
      {"https://evil.example/\tx", "le lien contient un saut de ligne ou un caractere de controle"},
      {"https:///chemin", "le lien n'a pas d'hote"},
      {"https://", "le lien n'a pas d'hote"},
      {"https://connect.example.test@evil.example/s", "le lien contient des identifiants avant l'hote"},
      {"https://evil_host!/s", "hote du lien invalide"},
      {"https://connect.example.test/s\u00a0x", "le lien contient un caractere non ASCII"},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    test::FakeFault f;
    f.path = "/v3/aggregation/connect-sessions";
    // A successful status with a chosen body: the session exists as far as the service is
    // concerned, and the address in it is the sole ground for refusal.
    f.status = 200;
    f.body = test::FakeJson{{"id", "ses-x"}, {"url", c.url}}.dump();
    inst.fake.AddFault(f);
    prompts.Clear();
    ctl->Button3Click(-1);
    const std::string message = "Session Bridge creee, mais lien refuse (" + c.raison +
                                ") : aucun mail envoye a jean@example.test";
    EXPECT_EQ(prompts.LastText(),
              message + "\r\nLe lien recu de Bridge n'est pas une adresse https:// sure. Regarde Memo2.")
        << c.url;
    EXPECT_EQ(vue.memo1.back(), message);
    const auto rows = test::Rows(*inst.OpenDb(), "SELECT resultat, message, lien_bridge FROM T_ENVOIS_LIENS_BRIDGE "
                                                 "ORDER BY envoi_id DESC LIMIT 1");
    ASSERT_EQ(rows.size(), 1u);
    // The refused link is still recorded with the result ECHEC and its reason, so the history
    // shows what the service sent.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"ECHEC", message, Trim(c.url)})) << c.url;
    inst.fake.ClearFaults();
  }
  // Each refused link cost one request and left one row: nothing was tried again and nothing was
  // recorded twice.
  EXPECT_EQ(inst.fake.RequestsTo("/v3/aggregation/connect-sessions").size(), std::size_t(n));
  EXPECT_EQ(test::Rows(*inst.OpenDb(), "SELECT COUNT(*) FROM T_ENVOIS_LIENS_BRIDGE")[0][0], std::to_string(n));

  // A good link after them is mailed as before, and it is the only mail.
  ctl->Button3Click(-1);
  EXPECT_EQ(prompts.LastText(), "Lien d'autorisation bancaire envoye a jean@example.test");
  const auto mails = inst.smtp.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].body.find("https://connect.example.test/session/"), std::string::npos);
  // Waiting for one mail would also succeed if more had arrived. The total count shows that none
  // of the refused links was mailed earlier.
  EXPECT_EQ(inst.smtp.Messages().size(), 1u);
}

TEST_F(MainWindowTest, ServiceAnswersReachThePanesBounded) {
  // An error answer of 200 000 bytes: the pane shows its first 4000 and says what is left out.
  test::FakeFault erreur;
  erreur.path = "/v3/aggregation/authorization/token";
  erreur.status = 400;
  erreur.body = std::string(200000, 'x');
  inst.fake.AddFault(erreur);
  ctl->Button2Click();
  ASSERT_GE(vue.memo1.size(), 6u);
  EXPECT_EQ(vue.memo1[4], "Response Body:");
  // 200000 - 4000 = 196000 bytes are left out. The count lets the reader see that the text was cut
  // and by how much.
  EXPECT_EQ(vue.memo1[5], std::string(4000, 'x') + " [... 196000 octet(s) de plus non affiche(s)]");
  inst.fake.ClearFaults();

  vue.proprietaireChoisi = true;
  vue.proprietaireNom = "Jean Dupont";
  vue.proprietaireEmail = "jean@example.test";
  etat.Edit2 = ObtenirTokenBridge(*dm, "", test::kAppUser);
  ASSERT_FALSE(etat.Edit2.empty());
  // A session answer of 2 MB is nobody's session: refused before it is read whole.
  test::FakeFault enorme;
  enorme.path = "/v3/aggregation/connect-sessions";
  enorme.status = 200;
  // The address in this answer would be accepted, so its size is the only reason left for the
  // refusal. Neither the pane nor the table of sent links may receive anything from it.
  enorme.body = test::FakeJson{{"url", "https://connect.example.test/s"}, {"bourrage", std::string(2 << 20, 'y')}}.dump();
  inst.fake.AddFault(enorme);
  ctl->Button3Click(-1);
  EXPECT_EQ(vue.memo1.back(), "Reponse du service trop volumineuse");
  EXPECT_TRUE(vue.memo2.empty());
  EXPECT_EQ(test::Rows(*inst.OpenDb(), "SELECT COUNT(*) FROM T_ENVOIS_LIENS_BRIDGE")[0][0], "0");
  inst.fake.ClearFaults();

  // 100 000 bytes pass, the pane shows 16000 characters of them.
  test::FakeFault long_;
  long_.path = "/v3/aggregation/connect-sessions";
  long_.status = 200;
  // The address stands after 100000 characters of filling, well beyond the part shown. That the
  // mail is sent proves that the link is read from the whole answer and that the limit applies to
  // the display alone.
  long_.body = test::FakeJson{{"bourrage", std::string(100000, 'z')}, {"url", "https://connect.example.test/s"}}.dump();
  inst.fake.AddFault(long_);
  ctl->Button3Click(-1);
  EXPECT_EQ(prompts.LastText(), "Lien d'autorisation bancaire envoye a jean@example.test");
  // The bound leaves 100 characters above the 16000 shown for the note on what was left out.
  EXPECT_LT(vue.memo2.size(), 16100u);
  EXPECT_NE(vue.memo2.find("octet(s) de plus non affiche(s)]"), std::string::npos);
  EXPECT_EQ(inst.smtp.WaitForMessages(1).size(), 1u);
}

} // namespace
} // namespace qv
