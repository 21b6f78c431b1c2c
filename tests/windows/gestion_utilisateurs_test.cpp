// The user-management window and its rules, on a real database.
#include "ModalDriver.h"

#include "store/IdentificationSociete.h"
#include "store/OxbSecurityUsers.h"
#include "support/TestSupport.h"
#include "ui/Prompts.h"
#include "windows/GestionUtilisateurs.h"
#include "windows/GestionUtilisateursControleur.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <gtest/gtest.h>

namespace qv {
namespace {

using ui::ScriptedPrompts;
using Rows = std::vector<std::vector<std::string>>;

// Gives each test a fresh store whose sole user is ADMIN, the protected initial administrator at
// level 9. Tests then work at two heights: through TGestionUtilisateursControleur for the rules,
// or through the window for what the form shows. Both report through prompts_.
class UsersTest : public ::testing::Test {
protected:
  void SetUp() override {
    dm_ = test::OpenStore(folder_);
    db_ = ConnectionOf(*dm_);
    std::string err;
    // The seed "ADMIN" becomes the protected initial administrator.
    ASSERT_TRUE(TOxbSecurityUsers::CreerAdministrateurInitial(db_, "ADMIN", "Administrateur", "admin@acme.test",
                                                              "Secret123", err))
        << err;
  }

  // Inserts the row directly, past the controller's checks and without a log line, so a test can
  // store states the window would not accept, such as level 3. The rights are set to X, a value
  // that a later save visibly replaces. The password is a real hash, so the account can log in and
  // counts as a usable administrator when active at level 9.
  std::int64_t AddUser(const std::string& login, int niveau, int actif = 1, const std::string& email = "u@acme.test") {
    SQLite::Statement q(*db_, "INSERT INTO T_USERS (user_login, user_nom, user_email, niveau_acces, user_droits, "
                              "user_actif, password_hash) VALUES (:l, :n, :e, :niv, 'X', :a, :h)");
    q.bind(":l", login);
    q.bind(":n", "Nom " + login);
    q.bind(":e", email);
    q.bind(":niv", niveau);
    q.bind(":a", actif);
    q.bind(":h", TOxbSecurityUsers::CreerHashMotDePasse("Depart123"));
    q.exec();
    return db_->getLastInsertRowid();
  }

  // The login must exist, with the same case: at(0) throws on an empty result.
  std::int64_t IdOf(const std::string& login) {
    return std::stoll(test::Rows(*db_, "SELECT user_id FROM T_USERS WHERE user_login='" + login + "'").at(0).at(0));
  }

  // The creation of the administrator in SetUp writes a line of its own; it is filtered out so
  // that tests see just what they caused.
  Rows LogLines() {
    return test::Rows(*db_, "SELECT user_login, operation, message, resultat, source FROM T_LOG_OPERATIONS WHERE "
                            "operation LIKE 'UTILISATEUR_%' AND operation <> 'UTILISATEUR_CREATION_ADMIN' ORDER BY log_id");
  }

  // Builds a valid entry for the controller. An id of 0 means a new user, who also needs
  // MotDePasse set by the caller; for an existing id the empty password left here means that the
  // stored one is kept.
  TSaisieUtilisateur Saisie(std::int64_t id, const std::string& login, int niveau, bool actif = true) {
    TSaisieUtilisateur s;
    s.UserId = id;
    s.Login = login;
    s.Nom = "Nom";
    s.Email = "x@acme.test";
    s.Niveau = niveau;
    s.Actif = actif;
    return s;
  }

  test::TempProgramFolder folder_;
  std::unique_ptr<TDataModule1> dm_;
  SQLite::Database* db_ = nullptr;
  ScriptedPrompts prompts_;
  // Needed for calls such as TGestionUtilisateurs::Ouvrir, which take no prompts argument.
  // Declared after prompts_, so it is built from a live object and released before it.
  ui::ScopedPrompts scope_{prompts_};
};

TEST_F(UsersTest, OpeningIsRefusedWithoutConnectionOrBelowLevelNine) {
  // Has no step yet, so a window opened by either refused call would be rejected and listed in
  // unexpected instead of blocking the test.
  test::ModalDriver driver;
  TGestionUtilisateurs::Ouvrir(nullptr, "ADMIN", 9);
  // Level 8 is the highest one refused; the call with level 9 further down opens the window.
  TGestionUtilisateurs::Ouvrir(db_, "CHEF", 8);
  EXPECT_EQ(prompts_.Texts(), (std::vector<std::string>{
                                  "Base SQLite non connectee.",
                                  "La gestion des utilisateurs est reservee au niveau 9 (administrateur).",
                              }));
  EXPECT_TRUE(driver.unexpected.empty()) << "no window";

  driver.Then<TGestionUtilisateurs>([](TGestionUtilisateurs* w) {
    EXPECT_EQ(w->windowTitle(), "Utilisateurs Quorvane");
    w->BtnFermer->click();
  });
  TGestionUtilisateurs::Ouvrir(db_, "ADMIN", 9);
  EXPECT_TRUE(driver.Done());
}

TEST_F(UsersTest, ListShowsUsersInCharacterOrderAndTheFormFollowsTheRights) {
  AddUser("alice", 7);
  AddUser("Zoe", 3, 0);
  TGestionUtilisateurs w(nullptr, prompts_);
  // The login is given in lower case although the row says ADMIN; the checks on the own row below
  // depend on the two being matched.
  w.Init(db_, "admin");
  w.show();
  const ui::DataGridModel& m = *w.ModelUsers;
  ASSERT_EQ(m.RowCount(), 3);
  Rows shown;
  // The position column, index 2, is left out since AddUser does not fill it.
  for (int r = 0; r < m.RowCount(); ++r)
    shown.push_back({m.Text(r, 0), m.Text(r, 1), m.Text(r, 3), m.Text(r, 4)});
  // Capitals sort before small letters, so Zoe comes before alice. A level from 6 to 9 shows its
  // label, while 3, which has none, shows as the bare number.
  EXPECT_EQ(shown, (Rows{{"ADMIN", "Administrateur", "Administrateur", "Oui"},
                         {"Zoe", "Nom Zoe", "3", "Non"},
                         {"alice", "Nom alice", "Export", "Oui"}}));
  QStringList captions;
  for (int c = 0; c < m.ColumnCount(); ++c) captions << QString::fromStdString(m.Caption(c));
  EXPECT_EQ(captions, (QStringList{"Login", "Nom", "Fonction", "Niveau", "Actif"}));
  QStringList levels;
  for (int i = 0; i < w.ComboNiveau->count(); ++i) levels << w.ComboNiveau->itemText(i);
  EXPECT_EQ(levels, (QStringList{"6 - Consultation", "7 - Export", "8 - Synchronisation + Export",
                                 "9 - Administrateur"}));
  // Every column, the widest level among them, within the grid without scrolling.
  AddUser("bob", 8);
  w.FormShow();
  int largeur = 0;
  for (int c = 0; c < m.ColumnCount(); ++c) largeur += w.lvUsers->Table()->columnWidth(c);
  EXPECT_LE(largeur, w.lvUsers->Table()->viewport()->width());
  EXPECT_GE(w.lvUsers->Table()->columnWidth(3),
            w.lvUsers->Table()->fontMetrics().horizontalAdvance(QStringLiteral("Synchronisation + Export")));
  // After loading, no user is selected and the form is ready for a new one: id 0, login open,
  // deletion off, active, level 6.
  EXPECT_EQ(w.UserId(), 0);
  EXPECT_TRUE(w.EditLogin->isEnabled());
  EXPECT_FALSE(w.BtnSupprimer->isEnabled());
  EXPECT_TRUE(w.CheckActif->isChecked());
  EXPECT_EQ(w.NiveauSelectionne(), 6);
  // The password hint stays whole, left of "Compte actif".
  EXPECT_FALSE(w.LabelAidePwd->geometry().intersects(w.CheckActif->geometry()));
  EXPECT_LE(w.LabelAidePwd->heightForWidth(w.LabelAidePwd->width()), w.LabelAidePwd->height());

  // The connected administrator's own row (login compared without regard to case).
  w.lvUsers->SetFocusedRow(0);
  EXPECT_EQ(w.UserId(), IdOf("ADMIN"));
  EXPECT_EQ(w.EditEmail->text(), "admin@acme.test");
  // On the own row, login, level, active state and deletion are locked, so administrators cannot
  // shut themselves out; the name stays editable.
  EXPECT_FALSE(w.EditLogin->isEnabled());
  EXPECT_FALSE(w.ComboNiveau->isEnabled());
  EXPECT_FALSE(w.CheckActif->isEnabled());
  EXPECT_FALSE(w.BtnSupprimer->isEnabled());
  EXPECT_EQ(w.NiveauSelectionne(), 9);
  // Saving it under another name works and empties the form.
  w.EditNom->setText("  Marie Admin ");
  w.BtnEnregistrer->click();
  EXPECT_EQ(prompts_.LastText(), "Utilisateur enregistre.");
  // The name is trimmed, and the modifier is the login as passed to Init, in lower case, not as
  // stored in the row.
  EXPECT_EQ(test::Rows(*db_, "SELECT user_nom, user_modification FROM T_USERS WHERE user_login='ADMIN'"),
            (Rows{{"Marie Admin", "admin"}}));
  EXPECT_EQ(m.Text(0, 1), "Marie Admin");
  EXPECT_EQ(w.UserId(), 0);
  EXPECT_EQ(w.EditNom->text(), "");

  // A stored level outside 6 to 9 preselects level 6; saving stores 6 with CONSULT.
  w.lvUsers->SetFocusedRow(1);
  EXPECT_EQ(w.ComboNiveau->currentText(), "6 - Consultation");
  EXPECT_TRUE(w.ComboNiveau->isEnabled());
  EXPECT_FALSE(w.CheckActif->isChecked());
  EXPECT_TRUE(w.BtnSupprimer->isEnabled());
  w.BtnEnregistrer->click();
  // Saving without touching the level still changes the row: 3 becomes 6 and the rights X become
  // CONSULT, as rights are derived from the level. The inactive state is kept.
  EXPECT_EQ(test::Rows(*db_, "SELECT niveau_acces, user_droits, user_actif FROM T_USERS WHERE user_login='Zoe'"),
            (Rows{{"6", "CONSULT", "0"}}));

  // "Nouveau" empties the form and clears the list's selection.
  w.lvUsers->SetFocusedRow(2);
  EXPECT_TRUE(w.BtnSupprimer->isEnabled());
  w.BtnNouveau->click();
  EXPECT_EQ(w.UserId(), 0);
  EXPECT_EQ(w.lvUsers->FocusedRow(), -1);
  EXPECT_TRUE(w.EditLogin->isEnabled());
  // Two lines for two saves: selecting rows and emptying the form log nothing.
  EXPECT_EQ(LogLines(), (Rows{{"admin", "UTILISATEUR_MODIFICATION", "Utilisateur Quorvane modifie : ADMIN", "OK",
                               "OxbSecurityUsers"},
                              {"admin", "UTILISATEUR_MODIFICATION", "Utilisateur Quorvane modifie : Zoe", "OK",
                               "OxbSecurityUsers"}}));
}

TEST_F(UsersTest, NewUsersAreCheckedInOrderThenCreated) {
  struct Case {
    const char* login;
    const char* motDePasse;
    const char* email;
    const char* message;
    TChampFiche focus;
  };
  // Each entry has a single fault, so its message and the field to focus can come from nothing
  // else. For instance court1 has a letter and a digit but six characters, and sansChiffre is long
  // enough but has no digit. The login admin clashes with ADMIN, so uniqueness ignores case.
  const Case cases[] = {
      {"  ", "Secret123", "a@b.fr", "Le login est obligatoire.", TChampFiche::Login},
      {"bob", "   ", "a@b.fr", "Le mot de passe est obligatoire pour un nouvel utilisateur.", TChampFiche::MotDePasse},
      {"bob", "Secret123", "@b.fr", "Un email valide est obligatoire pour recuperer le mot de passe.",
       TChampFiche::Email},
      {"bob", "court1", "a@b.fr", "Le mot de passe doit contenir au moins 8 caracteres.", TChampFiche::MotDePasse},
      {"bob", "sansChiffre", "a@b.fr", "Le mot de passe doit contenir au moins une lettre et un chiffre.",
       TChampFiche::MotDePasse},
      {"admin", "Secret123", "a@b.fr", "Ce login existe deja. Choisissez-en un autre.", TChampFiche::Login},
      {"ADMIN", "Secret123", "a@b.fr", "Ce login existe deja. Choisissez-en un autre.", TChampFiche::Login},
  };
  TGestionUtilisateursControleur c(db_, "ADMIN", prompts_);
  for (const Case& k : cases) {
    prompts_.Clear();
    TSaisieUtilisateur s = Saisie(0, k.login, 7);
    s.MotDePasse = k.motDePasse;
    s.Email = k.email;
    const TIssueFiche issue = c.Enregistrer(s);
    EXPECT_FALSE(issue.Ok) << k.message;
    EXPECT_EQ(issue.Focus, k.focus) << k.message;
    EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{k.message});
  }
  // Only the administrator from SetUp is there: none of the refused entries left a row.
  EXPECT_EQ(test::Rows(*db_, "SELECT COUNT(*) FROM T_USERS"), (Rows{{"1"}}));

  // Set after the refusals, to make the creation stamp predictable: it must come out as 2025-06-07
  // and 08:09:10 in the row below.
  test::FixedClock clock(QDateTime(QDate(2025, 6, 7), QTime(8, 9, 10)));
  prompts_.Clear();
  TSaisieUtilisateur s = Saisie(0, "  bob ", 8, false);
  s.Nom = " Bob ";
  s.Fonction = " Comptable ";
  s.Email = " bob@acme.test ";
  s.MotDePasse = "Secret123";
  int refreshed = 0;
  // The callback is how a window reloads its list; it must run exactly once for a successful save.
  EXPECT_TRUE(c.Enregistrer(s, [&] { ++refreshed; }).Ok);
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{"Utilisateur enregistre."});
  // Login, name, position and email are stored trimmed, level 8 gives the rights IMPORT, and a
  // user may be created inactive. The new row is not an initial administrator and has no failed
  // attempts.
  EXPECT_EQ(test::Rows(*db_, "SELECT user_login, user_nom, user_fonction, user_email, cv, niveau_acces, user_droits, "
                             "user_actif, date_creation, heure_creation, user_creation, admin_initial, failed_attempts "
                             "FROM T_USERS WHERE user_login='bob'"),
            (Rows{{"bob", "Bob", "Comptable", "bob@acme.test", "", "8", "IMPORT", "0", "2025-06-07", "08:09:10",
                   "ADMIN", "0", "0"}}));
  const std::string hash = test::Rows(*db_, "SELECT password_hash FROM T_USERS WHERE user_login='bob'")[0][0];
  // The password is checked through the verifier, not against a fixed hash text.
  EXPECT_TRUE(TOxbSecurityUsers::VerifierHashMotDePasse("Secret123", hash));
  EXPECT_EQ(LogLines(), (Rows{{"ADMIN", "UTILISATEUR_CREATION", "Utilisateur Quorvane cree : bob", "OK",
                               "OxbSecurityUsers"}}));
}

TEST_F(UsersTest, TheConnectedAndTheLastActiveAdministratorAreKept) {
  const std::int64_t a = IdOf("ADMIN");
  const std::int64_t b = AddUser("BERT", 9);
  TGestionUtilisateursControleur c(db_, "admin", prompts_);
  // Two active administrators: demoting the other one works.
  EXPECT_TRUE(c.Enregistrer(Saisie(b, "BERT", 8)).Ok);
  EXPECT_EQ(test::Rows(*db_, "SELECT niveau_acces, user_droits FROM T_USERS WHERE user_login='BERT'"),
            (Rows{{"8", "IMPORT"}}));

  // The other administrator inactive: the connected one can be neither demoted nor deactivated.
  db_->exec("UPDATE T_USERS SET niveau_acces = 9, user_actif = 0 WHERE user_login = 'BERT'");
  struct Case { int niveau; bool actif; };
  // Demotion alone, deactivation alone, then both at once: each is enough for the refusal, and all
  // three give the same message.
  for (const Case k : {Case{8, true}, Case{9, false}, Case{6, false}}) {
    prompts_.Clear();
    EXPECT_FALSE(c.Enregistrer(Saisie(a, "ADMIN", k.niveau, k.actif)).Ok);
    EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{
                                    "Le compte administrateur actuellement connecte ne peut pas etre desactive ni "
                                    "retrograde."});
  }

  // Seen from a session whose account is not a stored administrator: it may change nothing.
  TGestionUtilisateursControleur autre(db_, "AUTRE", prompts_);
  prompts_.Clear();
  EXPECT_FALSE(autre.Enregistrer(Saisie(a, "ADMIN", 7)).Ok);
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{
                                  "Votre compte Quorvane a ete supprime : la gestion des utilisateurs ne vous est plus "
                                  "permise."});
  EXPECT_TRUE(c.Enregistrer(Saisie(a, "ADMIN", 9)).Ok) << "staying an active administrator is fine";
  // The argument is the id to leave out of the count. With 0 nobody is left out and ADMIN counts;
  // leaving ADMIN out gives 0, because BERT is inactive.
  EXPECT_EQ(c.CompterAdminsActifs(0), 1);
  EXPECT_EQ(c.CompterAdminsActifs(a), 0);
  // True although BERT is inactive: this question is about the level, unlike the count above. Id 0
  // and an unknown id give false.
  EXPECT_TRUE(c.EstAdministrateur(b));
  EXPECT_FALSE(c.EstAdministrateur(0));
  EXPECT_FALSE(c.EstAdministrateur(9999));
  // Being the initial administrator is a mark on the row, separate from the level: BERT has level
  // 9 without it.
  EXPECT_TRUE(c.EstAdministrateurInitial(a));
  EXPECT_FALSE(c.EstAdministrateurInitial(b));
}

TEST_F(UsersTest, AnEmptyPasswordKeepsTheLockAndANewOneLiftsIt) {
  const std::int64_t id = AddUser("carla", 7);
  // Fills the lock and the pending reset with recognisable values, so that any column touched by
  // the save shows.
  db_->exec("UPDATE T_USERS SET failed_attempts = 3, locked_until_num = 46000.5, reset_code_hash = 'H', "
            "reset_nonce = 'N', reset_expires_num = 46000.6, reset_attempts = 2 WHERE user_login = 'carla'");
  const std::string before = test::Rows(*db_, "SELECT password_hash FROM T_USERS WHERE user_id=" + std::to_string(id))[0][0];
  TGestionUtilisateursControleur c(db_, "ADMIN", prompts_);
  // The first column is 1 while the hash is the one read before, and 0 once it has changed; the
  // others are the lock and reset columns. The same query serves both saves.
  const std::string state = "SELECT password_hash = '" + before +
                            "', failed_attempts, locked_until_num, reset_code_hash, reset_nonce, reset_expires_num, "
                            "reset_attempts FROM T_USERS WHERE user_login = 'carla'";
  TSaisieUtilisateur s = Saisie(id, "carla", 7);
  s.MotDePasse = "";
  EXPECT_TRUE(c.Enregistrer(s).Ok);
  // An edit without a password must not unlock the account or cancel the reset, or changing a name
  // would lift a lock.
  EXPECT_EQ(test::Rows(*db_, state), (Rows{{"1", "3", "46000.5", "H", "N", "46000.6", "2"}}));

  s.MotDePasse = "Nouveau123";
  EXPECT_TRUE(c.Enregistrer(s).Ok);
  // A new password clears the failed attempts, the lock and the whole pending reset along with
  // replacing the hash.
  EXPECT_EQ(test::Rows(*db_, state), (Rows{{"0", "0", "0.0", "", "", "0.0", "0"}}));
  TOxbUtilisateur u;
  std::string err;
  // Logging in is the real proof that the lock is gone and the new password is in force.
  EXPECT_TRUE(TOxbSecurityUsers::Authentifier(db_, "carla", "Nouveau123", u, err)) << err;
}

// Only an empty field leaves the password unchanged: blanks alone go through the rules.
TEST_F(UsersTest, APasswordOfBlanksIsRefusedByTheRulesInTheWindow) {
  const std::int64_t id = AddUser("carla", 7);
  const std::string hash = "SELECT password_hash FROM T_USERS WHERE user_id=" + std::to_string(id);
  const std::string before = test::Rows(*db_, hash)[0][0];
  TGestionUtilisateurs w(nullptr, prompts_);
  w.Init(db_, "ADMIN");
  w.show();
  // Row 0 is ADMIN and row 1 is carla, by character order.
  w.lvUsers->SetFocusedRow(1);
  ASSERT_EQ(w.UserId(), id);
  // Three blanks are too short; ten pass the length of 8 but hold no letter or digit. Together
  // they show that the text is neither trimmed to empty, which would save without a change, nor
  // accepted as a password.
  for (const char* blanks : {"   ", "          "}) {
    SCOPED_TRACE(std::string("[") + blanks + "]");
    prompts_.Clear();
    w.EditMotDePasse->setText(QString::fromLatin1(blanks));
    w.BtnEnregistrer->click();
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.Last()->kind, ui::PromptKind::Warning);
    EXPECT_NE(prompts_.LastText(), "Utilisateur enregistre.");
    // Tests for a common beginning, since the two inputs may break different rules.
    EXPECT_EQ(prompts_.LastText().rfind("Le mot de passe doit contenir", 0), 0u) << prompts_.LastText();
    EXPECT_EQ(w.UserId(), id) << "the input stays";
    EXPECT_EQ(test::Rows(*db_, hash)[0][0], before);
  }
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(UsersTest, DeletionProtectsAdministratorsAndAsksFirst) {
  const std::int64_t initial = IdOf("ADMIN");
  const std::int64_t chef = AddUser("CHEF", 9);
  const std::int64_t dan = AddUser("dan", 7);
  // The session login is in lower case while the row says CHEF, and the refusal below is tried
  // with blanks around the login as well.
  TGestionUtilisateursControleur c(db_, "chef", prompts_);
  struct Case { std::int64_t id; const char* login; const char* message; };
  const Case refusals[] = {
      {0, "", "Selectionnez un utilisateur dans la liste."},
      {chef, " CHEF ", "Vous ne pouvez pas supprimer le compte actuellement connecte."},
      {initial, "ADMIN",
       "L'administrateur initial cree lors de la premiere mise en service est protege et ne peut jamais etre supprime."},
  };
  // Without this the level 9 rule could explain the refusal; at level 7 it can come only from the
  // initial-administrator mark.
  db_->exec("UPDATE T_USERS SET niveau_acces = 7 WHERE user_login = 'ADMIN'"); // demoted, still protected
  for (const Case& k : refusals) {
    prompts_.Clear();
    EXPECT_FALSE(c.Supprimer(k.id, k.login));
    EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{k.message});
  }
  // Another administrator, neither connected nor initial, so the level alone must prevent the
  // deletion. The message names the way out: lower the level first.
  const std::int64_t eve = AddUser("EVE", 9);
  prompts_.Clear();
  EXPECT_FALSE(c.Supprimer(eve, "EVE"));
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{
                                  "Un compte administrateur ne peut pas etre supprime.\r\nSi sa suppression est "
                                  "vraiment necessaire, attribuez-lui d'abord un niveau inferieur depuis un autre "
                                  "compte administrateur."});

  // Through the window: the confirmation names the login; No keeps the row, Yes removes it.
  TGestionUtilisateurs w(nullptr, prompts_);
  w.Init(db_, "chef");
  w.show();
  // Looked up by login in column 0, so the test does not depend on where the sort puts dan.
  const int row = w.ModelUsers->FindRow(0, ui::Cell("dan"));
  ASSERT_GE(row, 0);
  w.lvUsers->SetFocusedRow(row);
  ASSERT_TRUE(w.BtnSupprimer->isEnabled());
  prompts_.Clear();
  // One answer for each of the two clicks below, in order.
  prompts_.answers = {ScriptedPrompts::Answer::No, ScriptedPrompts::Answer::Yes};
  w.BtnSupprimer->click();
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_TRUE(prompts_.shown[0].confirm);
  EXPECT_EQ(prompts_.shown[0].text, "Supprimer definitivement l'utilisateur \"dan\" ?");
  EXPECT_FALSE(prompts_.shown[0].defaultYes); // Enter keeps the user
  EXPECT_EQ(test::Rows(*db_, "SELECT COUNT(*) FROM T_USERS WHERE user_login='dan'"), (Rows{{"1"}}));
  // After No the selection is kept, which is why the second click needs no new selection.
  EXPECT_EQ(w.UserId(), dan);
  w.BtnSupprimer->click();
  EXPECT_EQ(test::Rows(*db_, "SELECT COUNT(*) FROM T_USERS WHERE user_login='dan'"), (Rows{{"0"}}));
  EXPECT_EQ(w.ModelUsers->FindRow(0, ui::Cell("dan")), -1);
  // The deleted user must not stay in the form, where a later save would aim at a row that is
  // gone.
  EXPECT_EQ(w.UserId(), 0);
  // One line for the one real deletion: the refusals and the answer No are not logged.
  EXPECT_EQ(LogLines(), (Rows{{"chef", "UTILISATEUR_SUPPRESSION", "Utilisateur Quorvane supprime : dan", "OK",
                               "OxbSecurityUsers"}}));
  EXPECT_EQ(test::Rows(*db_, "SELECT COUNT(*) FROM T_USERS WHERE user_id=" + std::to_string(initial)), (Rows{{"1"}}));
}

TEST_F(UsersTest, DatabaseErrorsAreShownNotLoggedAndKeepTheInput) {
  const std::int64_t id = AddUser("fred", 7);
  // Makes SQLite itself reject the writes, after the rules have accepted them. Created after
  // AddUser and on UPDATE and DELETE, so the setup and the loading of the list are not affected.
  db_->exec("CREATE TRIGGER test_refus BEFORE UPDATE ON T_USERS BEGIN SELECT RAISE(ABORT, 'refus du test'); END");
  db_->exec("CREATE TRIGGER test_refus_del BEFORE DELETE ON T_USERS BEGIN SELECT RAISE(ABORT, 'refus du test'); END");
  TGestionUtilisateurs w(nullptr, prompts_);
  w.Init(db_, "ADMIN");
  w.show();
  w.lvUsers->SetFocusedRow(w.ModelUsers->FindRow(0, ui::Cell("fred")));
  ASSERT_EQ(w.UserId(), id);
  w.EditNom->setText("Frederic");
  w.BtnEnregistrer->click();
  // The database's own text follows the heading, and the edited name and the selection stay, so
  // the user can try again without retyping.
  EXPECT_EQ(prompts_.LastText(), "Enregistrement impossible :\r\nrefus du test");
  EXPECT_EQ(prompts_.Last()->kind, ui::PromptKind::Error);
  EXPECT_EQ(w.EditNom->text(), "Frederic");
  EXPECT_EQ(w.UserId(), id);

  // The confirmation has to be answered Yes, or the deletion would stop before reaching the
  // trigger.
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  w.BtnSupprimer->click();
  EXPECT_EQ(prompts_.LastText(), "Suppression impossible :\r\nrefus du test");
  // The log line says that a change was made, so a failed write must not leave one.
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(UsersTest, TwoSessionsCannotLeaveNoAdministratorWhoCanLogIn) {
  // The seed row stays level 9 and active without a password: nobody can log in to it.
  db_->exec("UPDATE T_USERS SET password_hash = '' WHERE user_login = 'ADMIN'");
  const std::int64_t boss = AddUser("boss", 9);
  const std::int64_t zed = AddUser("zed", 9);
  TGestionUtilisateursControleur sessionBoss(db_, "boss", prompts_);
  // Both controllers exist before any change, like two windows open at the same time on one
  // database.
  TGestionUtilisateursControleur sessionZed(db_, "zed", prompts_); // opened while zed was level 9
  EXPECT_EQ(sessionBoss.CompterAdminsActifs(boss), 1) << "zed only; the seed row without password does not count";
  // Allowed, because boss, the one doing it, remains as an administrator who can log in.
  EXPECT_TRUE(sessionBoss.Enregistrer(Saisie(zed, "zed", 8)).Ok);
  EXPECT_EQ(sessionBoss.CompterAdminsActifs(boss), 0);

  // zed's window still open: demoting, deactivating or deleting boss is refused, and says why.
  const std::string retrograde = "Votre niveau d'acces a ete modifie (niveau 8) : la gestion des utilisateurs est "
                                 "reservee au niveau 9 (administrateur).";
  // First a demotion to level 8 that stays active, then a deactivation that stays at level 9.
  // Either would leave no usable administrator.
  for (const bool actif : {true, false}) {
    prompts_.Clear();
    // The refusal rests on zed's level as it is in the database now, 8, not on the 9 it had when
    // the session was opened.
    EXPECT_FALSE(sessionZed.Enregistrer(Saisie(boss, "boss", actif ? 8 : 9, actif)).Ok);
    EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{retrograde});
  }
  prompts_.Clear();
  EXPECT_FALSE(sessionZed.Supprimer(boss, "boss"));
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{retrograde});
  EXPECT_EQ(test::Rows(*db_, "SELECT niveau_acces, user_actif FROM T_USERS WHERE user_login = 'boss'"),
            (Rows{{"9", "1"}}));
  // With boss untouched, the program does not ask for an initial administrator to be created
  // again.
  EXPECT_FALSE(TOxbSecurityUsers::AdministrateurInitialRequis(db_));

  // Neither the seed row nor a deactivated administrator stands in for the last real one.
  const std::int64_t ann = AddUser("ann", 9, 0);
  prompts_.Clear();
  TGestionUtilisateursControleur autreAdmin(db_, "boss", prompts_);
  EXPECT_EQ(autreAdmin.CompterAdminsActifs(boss), 0);
  // Leaving ann out gives 1, which is boss: neither the seed row nor zed, now at level 8, adds to
  // it.
  EXPECT_EQ(autreAdmin.CompterAdminsActifs(ann), 1);

  // A session whose account was deactivated since the login may change nothing either.
  db_->exec("UPDATE T_USERS SET niveau_acces = 9, user_actif = 0 WHERE user_login = 'zed'");
  prompts_.Clear();
  // A complete entry with a valid password, so nothing in the new user itself could be the cause
  // of the refusal.
  TSaisieUtilisateur nouveau = Saisie(0, "nouveau", 9);
  nouveau.MotDePasse = "Nouveau123";
  EXPECT_FALSE(sessionZed.Enregistrer(nouveau).Ok);
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{"Votre compte Quorvane a ete desactive : la gestion des "
                                                       "utilisateurs ne vous est plus permise."});
}

} // namespace
} // namespace qv
