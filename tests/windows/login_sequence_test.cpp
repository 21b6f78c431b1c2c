// The login sequence: initial administrator, login, forgotten password with a real mail.
#include "ModalDriver.h"

#include "platform/Text.h"
#include "store/IdentificationSociete.h"
#include "store/OxbSecurityUsers.h"
#include "support/SmtpServerFixture.h"
#include "support/TestSupport.h"
#include "ui/Prompts.h"
#include "windows/ConnexionControleur.h"
#include "windows/ConnexionQuorvane.h"
#include "windows/FormConnexionOxb.h"
#include "windows/FormCreationAdminOxb.h"
#include "windows/FormRecuperationOxb.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <regex>

namespace qv {
namespace {

using ui::ScriptedPrompts;

// Each test starts on a fresh store where the initial administrator is still to be created; those
// that need one call CreateAdmin. Members are destroyed in reverse order, so the store closes
// before its folder goes and scope_ ends before the prompts it points to.
class LoginTest : public ::testing::Test {
protected:
  void SetUp() override { Open(test::TestInstallation()); }

  // Runs once from SetUp and may run again with other settings. Everything is then rebuilt, so
  // users created earlier are gone and any copy of the old db_ is invalid.
  void Open(const InstallationSettings& s) {
    // The store is closed before its folder is removed, as its database file lives there.
    dm_.reset();
    folder_.reset(); // restores the previous home before the new folder takes over
    folder_ = std::make_unique<test::TempProgramFolder>();
    // The settings must be in the folder before OpenStore, which opens the store from it.
    folder_->WriteInstallation(s);
    dm_ = test::OpenStore(*folder_);
    db_ = ConnectionOf(*dm_);
    SQLite::Statement q(*db_, "UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = 'ACME', email = :e");
    // The spaces around the address are deliberate: the tests check that readers trim them.
    q.bind(":e", std::string("  rapports@acme.test "));
    q.exec();
  }

  // A failed assertion here leaves only this helper; the calling test is marked as failed but goes
  // on.
  void CreateAdmin() {
    std::string err;
    ASSERT_TRUE(TOxbSecurityUsers::CreerAdministrateurInitial(db_, "ADMIN", "Administrateur", "marie@client.test",
                                                              "Secret123", err))
        << err;
  }

  // The column name is pasted into the SQL, so pass only a literal column of T_USERS. NULL reads
  // as an empty string, and a missing ADMIN row makes at(0) throw.
  std::string UserValue(const std::string& column) {
    return test::Rows(*db_, "SELECT COALESCE(" + column + ",'') FROM T_USERS WHERE user_login='ADMIN'").at(0).at(0);
  }

  std::unique_ptr<test::TempProgramFolder> folder_;
  std::unique_ptr<TDataModule1> dm_;
  // Borrowed from dm_ and replaced by Open, so take it again after each reopening.
  SQLite::Database* db_ = nullptr;
  ScriptedPrompts prompts_;
  // Executer receives no prompts object. This scope is what makes its messages reach prompts_ for
  // as long as the test lives.
  ui::ScopedPrompts scope_{prompts_};
};

TEST_F(LoginTest, CompanyAddressIsTrimmedAndEmptyOnAnyError) {
  EXPECT_EQ(EmailSociete(db_), "rapports@acme.test");
  // Neither a null connection nor, further down, a missing table lets an error out: both give an
  // empty address.
  EXPECT_EQ(EmailSociete(nullptr), "");
  db_->exec("DROP TABLE T_IDENTIFICATION_SOCIETE");
  EXPECT_EQ(EmailSociete(db_), "");
}

TEST_F(LoginTest, CreationChecksComeBeforeAnyDatabaseAccess) {
  // One refused entry, with the message expected and the field that must get the focus.
  struct Case {
    const char* email;
    const char* motDePasse;
    const char* confirmation;
    const char* message;
    TChampSaisie focus;
  };
  // The first two addresses fail, one for having nothing before the @, the other for being blank.
  // "a@b" passes, since the reply is then about the passwords. Those are compared exactly: a
  // trailing space or a different capital is enough to refuse.
  const Case cases[] = {
      {"@acme.test", "Secret123", "Secret123",
       "Une adresse email valide est obligatoire pour recuperer le mot de passe.", TChampSaisie::Email},
      {"   ", "Secret123", "Secret123", "Une adresse email valide est obligatoire pour recuperer le mot de passe.",
       TChampSaisie::Email},
      {"a@b", "Secret123", "Secret123 ", "Les deux mots de passe sont differents.", TChampSaisie::Confirmation},
      {"a@b", "Secret123", "secret123", "Les deux mots de passe sont differents.", TChampSaisie::Confirmation},
  };
  for (const Case& c : cases) {
    prompts_.Clear();
    // No connection at all: a refusal here never touches the database.
    TConnexionControleur ctl(nullptr, prompts_);
    const TIssueSaisie issue = ctl.ValiderCreation("ADMIN", "Administrateur", c.email, c.motDePasse, c.confirmation);
    EXPECT_FALSE(issue.Fermer);
    EXPECT_EQ(issue.Focus, c.focus);
    EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{c.message}) << c.email;
  }

  prompts_.Clear();
  // With a connection and matching passwords the request reaches the password rule: "court1" has 6
  // characters, under the minimum of 8. The refusal must leave the initial administrator still to
  // be created.
  TConnexionControleur ctl(db_, prompts_);
  EXPECT_FALSE(ctl.ValiderCreation("ADMIN", "Administrateur", "a@b.fr", "court1", "court1").Fermer);
  EXPECT_EQ(prompts_.LastText(), "Creation impossible :\r\nLe mot de passe doit contenir au moins 8 caracteres.");
  EXPECT_TRUE(TOxbSecurityUsers::AdministrateurInitialRequis(db_));
}

TEST_F(LoginTest, NewInstallationProposesTheAdministratorAndQuitEndsWithoutLogin) {
  test::ModalDriver driver;
  // Steps are queued before Executer, because that call blocks in its windows until they close.
  driver.Then<TFormCreationAdminOxb>([](TFormCreationAdminOxb* f) {
    EXPECT_EQ(f->windowTitle(), "Quorvane - Creation de l'administrateur");
    EXPECT_EQ(f->EditLogin->text(), "ADMIN");
    EXPECT_EQ(f->EditNom->text(), "Administrateur");
    // Proposed from the company's address, without the spaces stored around it.
    EXPECT_EQ(f->EditEmail->text(), "rapports@acme.test");
    EXPECT_EQ(f->EditMotDePasse->echoMode(), QLineEdit::Password);
    // One box reveals both password fields.
    f->CheckAfficher->setChecked(true);
    EXPECT_EQ(f->EditMotDePasse->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(f->EditConfirmation->echoMode(), QLineEdit::Normal);
    f->BtnQuitter->click();
  });
  TOxbUtilisateur u;
  // Put there to show that a login given up empties the result, so a caller cannot keep an earlier
  // user.
  u.Login = "stale";
  EXPECT_FALSE(TConnexionQuorvane::Executer(db_, u));
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(driver.unexpected.empty()) << "no login window after Quitter";
  EXPECT_EQ(u.Login, "");
  EXPECT_TRUE(TOxbSecurityUsers::AdministrateurInitialRequis(db_));

  TOxbUtilisateur v;
  // Without a connection the sequence simply ends as not logged in.
  EXPECT_FALSE(TConnexionQuorvane::Executer(nullptr, v));
}

TEST_F(LoginTest, CreatedAdministratorMustThenLogInWithTheNewPassword) {
  test::ModalDriver driver;
  driver
      .Then<TFormCreationAdminOxb>([](TFormCreationAdminOxb* f) {
        // Typed in small letters on purpose: the existing ADMIN row is matched whatever the case,
        // and its own spelling comes back in u.Login.
        f->EditLogin->setText("admin");
        f->EditEmail->setText("marie@client.test");
        f->EditMotDePasse->setText("Secret123");
        f->EditConfirmation->setText("Secret124");
        f->BtnCreer->click();
        EXPECT_TRUE(f->isVisible()) << "refused: the window stays";
      })
      .Then<TFormCreationAdminOxb>([](TFormCreationAdminOxb* f) {
        // Only the confirmation is corrected, so the refused attempt must have kept the other
        // fields as typed.
        f->EditConfirmation->setText("Secret123");
        f->BtnCreer->click();
      })
      .Then<TFormConnexionOxb>([](TFormConnexionOxb* f) {
        EXPECT_EQ(f->windowTitle(), "Connexion Quorvane");
        EXPECT_EQ(f->EditLogin->text(), "");
        f->EditLogin->setText(" admin ");
        f->EditMotDePasse->setText("Secret12");
        f->BtnConnexion->click();
        EXPECT_EQ(f->EditLogin->text(), " admin ") << "the login stays";
        EXPECT_EQ(f->EditMotDePasse->text(), "") << "only the password is emptied";
        EXPECT_TRUE(f->Utilisateur().Login.empty());
      })
      .Then<TFormConnexionOxb>([](TFormConnexionOxb* f) {
        // The login still reads " admin " with its spaces, so this success also proves that it is
        // trimmed before the search.
        f->EditMotDePasse->setText("Secret123");
        f->BtnConnexion->click();
      });
  TOxbUtilisateur u;
  EXPECT_TRUE(TConnexionQuorvane::Executer(db_, u));
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(driver.unexpected.empty());
  EXPECT_EQ(u.Login, "ADMIN") << "the seed row was secured";
  EXPECT_EQ(u.Niveau, 9);
  EXPECT_EQ(u.Droits, "ADMIN");
  // The complete list: one message for each refusal, and none for the creation or the successful
  // login.
  EXPECT_EQ(prompts_.Texts(),
            (std::vector<std::string>{"Les deux mots de passe sont differents.", "Utilisateur ou mot de passe incorrect."}));
}

// A password typed into the login field by mistake never reaches the log in clear: a login
// that matches no user is logged by its first character and length; a known one as it is.
TEST_F(LoginTest, AnUnknownLoginIsLoggedMasked) {
  CreateAdmin();
  test::ModalDriver driver;
  driver
      .Then<TFormConnexionOxb>([](TFormConnexionOxb* f) {
        // Ten characters once trimmed. The é takes two bytes in UTF-8, so a count of 10 rather
        // than 11 in the log proves that characters are counted, not bytes.
        f->EditLogin->setText(" Secret123é ");
        f->EditMotDePasse->setText("x");
        f->BtnConnexion->click();
      })
      .Then<TFormConnexionOxb>([](TFormConnexionOxb* f) {
        // Matches the ADMIN user, so the log shows it unmasked and as typed, in small letters.
        f->EditLogin->setText("admin");
        f->EditMotDePasse->setText("faux");
        f->BtnConnexion->click();
      })
      .Then<TFormConnexionOxb>([](TFormConnexionOxb* f) { f->reject(); });
  TOxbUtilisateur u;
  EXPECT_FALSE(TConnexionQuorvane::Executer(db_, u));
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(test::Rows(*db_, "SELECT user_login, message, resultat FROM T_LOG_OPERATIONS WHERE operation='CONNEXION' "
                             "ORDER BY log_id"),
            (std::vector<std::vector<std::string>>{
                {"S*** (10 caracteres)", "Utilisateur ou mot de passe incorrect.", "REFUSE"},
                {"admin", "Utilisateur ou mot de passe incorrect.", "REFUSE"}}));
  // SQLite's LIKE ignores the case of plain letters, so a copy in other capitals would be found
  // too.
  EXPECT_EQ(test::Rows(*db_, "SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE user_login LIKE '%Secret%' OR message "
                             "LIKE '%Secret%'"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(LoginTest, ForgottenPasswordWithoutLoginOrWithoutMailOpensNoRecoveryWindow) {
  CreateAdmin();
  TConnexionControleur ctl(db_, prompts_);
  // An empty login and a blank one are treated alike: one message, focus on the login, no code
  // made.
  for (const char* login : {"", "   "}) {
    prompts_.Clear();
    const TDemandeRecuperation d = ctl.Oublie(login);
    EXPECT_FALSE(d.Ouvrir);
    EXPECT_EQ(d.Focus, TChampSaisie::Login);
    EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{"Saisissez d'abord votre identifiant utilisateur."});
  }
  EXPECT_EQ(UserValue("reset_code_hash"), "") << "nothing was made";

  // This installation has no SMTP server: the code is made and stored, the mail fails.
  prompts_.Clear();
  // The code is stored before the mail is tried, so a failed sending still leaves a hash in the
  // row while the recovery window stays closed.
  EXPECT_FALSE(ctl.Oublie(" admin ").Ouvrir);
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_TRUE(prompts_.LastText().starts_with("Le code n'a pas pu etre envoye :\r\n")) << prompts_.LastText();
  const std::string first = UserValue("reset_code_hash");
  EXPECT_FALSE(first.empty());
  // The hash changes on each request, so a code from an earlier request no longer matches.
  EXPECT_FALSE(ctl.Oublie("ADMIN").Ouvrir);
  EXPECT_NE(UserValue("reset_code_hash"), first) << "a second request replaces the code";

  prompts_.Clear();
  EXPECT_FALSE(ctl.Oublie("inconnu").Ouvrir);
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{"Utilisateur introuvable ou inactif."});

  // From the login window: no recovery window opens.
  test::ModalDriver driver;
  TFormConnexionOxb f(nullptr, db_, prompts_);
  f.EditLogin->setText("ADMIN");
  f.BtnOublie->click();
  // The driver had no step queued, so a recovery window opened by the click would be listed here.
  EXPECT_TRUE(driver.unexpected.empty());
}

// Returns an empty string when the mail holds no six-digit code; callers check the length or go on
// to compare with what the server received.
std::string CodeOf(const test::ReceivedMail& m) {
  std::smatch match;
  const std::regex re("Code temporaire : ([0-9]{6})");
  return std::regex_search(m.body, match, re) ? match[1].str() : std::string();
}

TEST_F(LoginTest, RecoveryWindowAcceptsTheMailedCodeAfterAWrongOneThenLimitsTries) {
  test::SmtpServerFixture smtp;
  // The server must be running first, as its settings go into the installation. Open replaces the
  // whole store, so CreateAdmin has to come after it.
  Open(smtp.Settings(test::TestInstallation()));
  CreateAdmin();

  std::string code;
  test::ModalDriver driver;
  driver
      .Then<TFormConnexionOxb>([](TFormConnexionOxb* f) {
        f->EditLogin->setText("  admin ");
        // The click returns only when the recovery window has closed, so the next two steps run
        // while this handler is still waiting.
        f->BtnOublie->click(); // opens the recovery window modally
      })
      .Then<TFormRecuperationOxb>([&](TFormRecuperationOxb* f) {
        EXPECT_EQ(f->windowTitle(), "Quorvane - Recuperation du mot de passe");
        EXPECT_EQ(f->Login(), "admin");
        EXPECT_EQ(f->findChild<QLabel*>("LabelInfo")->text().toStdString(),
                  "Un code a ete envoye a m***@client.test. Il reste valable 10 minutes et trois essais maximum.");
        EXPECT_EQ(f->EditCode->maxLength(), 6);
        const auto mails = smtp.WaitForMessages(1);
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].rcpt_tos, std::vector<std::string>{"marie@client.test"});
        code = CodeOf(mails[0]);
        ASSERT_EQ(code.size(), 6u);
        // Picks a code sure to be wrong: 000000, or 111111 in the rare case where 000000 was the
        // one mailed.
        f->EditCode->setText(code == "000000" ? "111111" : "000000");
        f->EditMotDePasse->setText("Nouveau123");
        f->EditConfirmation->setText("Nouveau123");
        f->BtnReinitialiser->click();
        EXPECT_TRUE(f->isVisible()) << "a wrong code leaves the window open";
      })
      .Then<TFormRecuperationOxb>([&](TFormRecuperationOxb* f) {
        // Only the code is entered again, so the refused attempt must have kept both passwords.
        f->EditCode->setText(QString::fromStdString(code));
        f->BtnReinitialiser->click();
      })
      .Then<TFormConnexionOxb>([](TFormConnexionOxb* f) {
        // Back in the login window, which still holds the login typed before the recovery.
        f->EditMotDePasse->setText("Nouveau123");
        f->BtnConnexion->click();
      });
  TOxbUtilisateur u;
  EXPECT_TRUE(TConnexionQuorvane::Executer(db_, u));
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(driver.unexpected.empty());
  EXPECT_EQ(u.Login, "ADMIN");
  EXPECT_EQ(prompts_.Texts(), (std::vector<std::string>{
                                  "Reinitialisation impossible :\r\nCode de recuperation incorrect.",
                                  "Le mot de passe a ete reinitialise. Vous pouvez vous connecter.",
                              }));

  // Three wrong codes: even the right one is then refused.
  prompts_.Clear();
  // The controller is used without windows from here on, since only its answers matter.
  TConnexionControleur ctl(db_, prompts_);
  const TDemandeRecuperation d = ctl.Oublie("ADMIN");
  ASSERT_TRUE(d.Ouvrir) << prompts_.LastText();
  // The server counts all mails since its start, so the new one is the second and its code is in
  // mails[1].
  const auto mails = smtp.WaitForMessages(2);
  ASSERT_EQ(mails.size(), 2u);
  code = CodeOf(mails[1]);
  // Chosen again because the new code could itself be 000000.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ctl.ValiderRecuperation("ADMIN", wrong, "Autre1234", "Autre1234").Fermer);
  // The fourth try has the right code and is still refused, so the limit is tested before the code
  // can succeed.
  EXPECT_FALSE(ctl.ValiderRecuperation("ADMIN", code, "Autre1234", "Autre1234").Fermer);
  EXPECT_EQ(prompts_.LastText(), "Reinitialisation impossible :\r\nTrop d'essais. Demandez un nouveau code.");
  // With different passwords the message changes even though the tries are used up: the two
  // entries are compared before the code is looked at.
  EXPECT_FALSE(ctl.ValiderRecuperation("ADMIN", code, "Autre1234", "Autre1235").Fermer);
  EXPECT_EQ(prompts_.LastText(), "Les deux mots de passe sont differents.");

  // The logs never hold the code.
  for (const auto& row : test::Rows(*db_, "SELECT message FROM T_LOG_OPERATIONS"))
    EXPECT_EQ(row[0].find(code), std::string::npos) << row[0];
}

TEST_F(LoginTest, TheAdministratorWindowRefusesAnExistingLoginAndIsNotOfferedOnceOneExists) {
  test::ModalDriver driver;
  driver.Then<TFormCreationAdminOxb>([this](TFormCreationAdminOxb* f) {
    // Meanwhile the first administrator was created at another desk.
    std::string err;
    // Runs while the creation window is already open, so that window's belief that no
    // administrator exists is out of date when Créer is clicked.
    ASSERT_TRUE(TOxbSecurityUsers::CreerAdministrateurInitial(db_, "boss", "Patron", "boss@acme.test", "Secret123",
                                                              err))
        << err;
    // Capitals on purpose: "BOSS" must be recognised as the existing "boss", or a second account
    // with the same name would appear.
    f->EditLogin->setText("BOSS");
    f->EditNom->setText("Intrus");
    f->EditEmail->setText("intrus@acme.test");
    f->EditMotDePasse->setText("Autre4567");
    f->EditConfirmation->setText("Autre4567");
    f->BtnCreer->click();
    EXPECT_TRUE(f->isVisible()) << "refused: the window stays";
    f->BtnQuitter->click();
  });
  TOxbUtilisateur u;
  EXPECT_FALSE(TConnexionQuorvane::Executer(db_, u));
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{
                                  "Creation impossible :\r\nCe login appartient deja a un utilisateur existant : il ne "
                                  "peut pas etre repris ici. Connectez-vous avec son mot de passe ou utilisez \"Mot de "
                                  "passe oublie\"."});
  // Name and address are still the first administrator's, so the refused creation changed nothing
  // in the row.
  EXPECT_EQ(test::Rows(*db_, "SELECT user_nom, user_email FROM T_USERS WHERE user_login = 'boss'"),
            (std::vector<std::vector<std::string>>{{"Patron", "boss@acme.test"}}));

  // No administrator left who can log in (the seed row has no password): still the login window.
  db_->exec("UPDATE T_USERS SET niveau_acces = 8 WHERE user_login = 'boss'");
  // The driver is used a second time: its earlier step is done, and this one expects the login
  // window although boss is now at level 8.
  driver.Then<TFormConnexionOxb>([](TFormConnexionOxb* f) { f->BtnQuitter->click(); });
  EXPECT_FALSE(TConnexionQuorvane::Executer(db_, u));
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(driver.unexpected.empty()) << "no administrator window on a database with a password";
}

} // namespace
} // namespace qv
