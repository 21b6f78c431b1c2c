// The company window and the terms window, registered with their cores as in an interactive run.
#include "ModalDriver.h"

#include "platform/InstallationSettings.h"
#include "store/IdentificationSociete.h"
#include "store/QuorvaneCGV.h"
#include "support/TestSupport.h"
#include "ui/Prompts.h"
#include "windows/FenetresStore.h"
#include "windows/FormCGVQuorvane.h"
#include "windows/FormIdentificationSociete.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace qv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Opens a fresh store in a temporary folder for each test and registers the store windows with it,
// so that core calls such as ConfigurerSocieteEmettrice and Assurer open the real windows while
// prompts go to prompts_.
class WindowsStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    dm_ = test::OpenStore(folder_);
    db_ = ConnectionOf(*dm_);
    EnregistrerFenetresStore(*dm_, &prompts_);
  }
  // The registration was given the store and the address of prompts_, so it is withdrawn here,
  // before those members are destroyed.
  void TearDown() override { RetirerFenetresStore(); }

  // One row per company: name, email, export folder, console code, last modifier. NULL reads as an
  // empty string, so a test cannot tell the two apart here. Tests pick columns by position, 0 for
  // the name and 3 for the code.
  Rows Company() {
    return test::Rows(*db_, "SELECT COALESCE(raison_sociale,''), COALESCE(email,''), COALESCE(repertoire_export,''), "
                            "COALESCE(code_securite_console,''), COALESCE(user_modification,'') "
                            "FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id");
  }

  // Declared before dm_, so it is destroyed after it: the store goes first, then the folder that
  // holds its database.
  test::TempProgramFolder folder_;
  std::unique_ptr<TDataModule1> dm_;
  SQLite::Database* db_ = nullptr;
  ui::ScriptedPrompts prompts_;
};

TEST_F(WindowsStoreTest, CompanyWindowStoresANewCodeAtOnceAndShowsTheDefaultFolder) {
  // Blanks around the placeholder and a final dot must not keep it from being recognised.
  db_->exec("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = '  A RENSEIGNER. '");
  TFormIdentificationSociete w(nullptr, prompts_);
  w.Init(*dm_);
  w.show();
  EXPECT_EQ(w.windowTitle(), "Identification societe - rapports Quorvane");
  EXPECT_EQ(w.EditRaisonSociale->text(), "") << "the placeholder name is never shown";
  const std::string folder = (dm_->chemin_prog / "datas" / "releves").string();
  EXPECT_EQ(w.EditRepertoireExport->text().toStdString(), folder);
  // The test sets no code, so the one in the field was generated by the window, and the row must
  // already hold the same value before any click on save.
  const std::string code = w.EditCodeSecuriteConsole->text().toStdString();
  EXPECT_TRUE(TIdentificationSociete::CodeSecuriteConsoleValide(code)) << code;
  EXPECT_EQ(Company().at(0).at(3), code) << "stored at once";
  EXPECT_TRUE(w.EditContactEmail->isHidden());
  EXPECT_EQ(w.MemoInfo->toPlainText().split('\n').size(), 3);
  EXPECT_TRUE(prompts_.shown.empty());
  w.BtnAnnuler->click();
  EXPECT_FALSE(w.Enregistre());
  EXPECT_EQ(Company().at(0).at(3), code) << "cancelling keeps the code";
}

TEST_F(WindowsStoreTest, CompanyWindowSavesThroughTheCoreAndStaysOpenOnARefusal) {
  TFormIdentificationSociete w(nullptr, prompts_);
  w.Init(*dm_);
  w.show();
  w.EditRaisonSociale->setText("  ACME Conseil ");
  w.EditEmail->setText("rapports@acme");
  w.EditCodeSecuriteConsole->clear();
  // Typed key by key, so the input goes through the field's own limits as a user's would: of nine
  // characters the last is dropped and the letters become capitals.
  QTest::keyClicks(w.EditCodeSecuriteConsole, "ab12cd34x");
  EXPECT_EQ(w.EditCodeSecuriteConsole->text(), "AB12CD34") << "capitals, at most 8";

  // The folder picker starts at the trimmed folder; a cancelled pick changes nothing.
  prompts_.paths = {std::nullopt, std::string("/srv/exports")};
  // Takes the first scripted path, the empty one, which stands for a cancelled pick; the second
  // click below takes /srv/exports.
  w.BtnChoisirRepertoire->click();
  EXPECT_EQ(prompts_.Last()->text, "Choisir le repertoire des exports bancaires");
  EXPECT_EQ(prompts_.Last()->initial, (dm_->chemin_prog / "datas" / "releves").string());
  EXPECT_EQ(w.EditRepertoireExport->text().toStdString(), (dm_->chemin_prog / "datas" / "releves").string());
  w.BtnChoisirRepertoire->click();
  EXPECT_EQ(w.EditRepertoireExport->text(), "/srv/exports");

  prompts_.Clear();
  w.BtnEnregistrer->click();
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{"Impossible d'enregistrer la societe emettrice :\r\nL'email des "
                                                       "rapports de synchronisation est obligatoire et doit etre valide."});
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.Enregistre());

  w.EditEmail->setText("rapports@acme.test");
  w.BtnEnregistrer->click();
  EXPECT_TRUE(w.Enregistre());
  EXPECT_EQ(w.result(), QDialog::Accepted);
  // The name is stored without its outer blanks, and SYSTEM is the recorded modifier as no user
  // was set in this test.
  EXPECT_EQ(Company(), (Rows{{"ACME Conseil", "rapports@acme.test", "/srv/exports", "AB12CD34", "SYSTEM"}}));
  const Rows log = test::Rows(*db_, "SELECT message FROM T_LOG_OPERATIONS WHERE operation='SOCIETE'");
  // One line for two clicks on save: the refused attempt leaves no SOCIETE line.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0][0].find("AB12CD34"), std::string::npos) << "the code is never logged";
}

// The name goes into every mail's headers: the field holds the column's 200 characters.
TEST_F(WindowsStoreTest, CompanyNameFieldKeepsTheColumnSize) {
  TFormIdentificationSociete w(nullptr, prompts_);
  w.Init(*dm_);
  w.show();
  w.EditRaisonSociale->clear();
  // The é takes two bytes in UTF-8, so a limit counted in bytes would stop at 100 characters
  // instead of 200.
  w.EditRaisonSociale->insert(QString(230, QChar(u'é'))); // characters, not bytes
  QTest::keyClicks(w.EditRaisonSociale, "xyz");
  EXPECT_EQ(w.EditRaisonSociale->text(), QString(200, QChar(u'é')));
  // Setting the text from code must be cut as well, from 1500 to 200, since typing is not the only
  // way into the field.
  w.EditRaisonSociale->setText(QString(1500, QChar('A')));
  EXPECT_EQ(w.EditRaisonSociale->text().size(), 200);
  w.EditEmail->setText("rapports@acme.test");
  w.BtnEnregistrer->click();
  ASSERT_TRUE(w.Enregistre());
  EXPECT_EQ(Company().at(0).at(0), std::string(200, 'A'));
}

TEST_F(WindowsStoreTest, RegisteredCompanyWindowServesTheCoreAndRefusesWithoutConnection) {
  // Each ConfigurerSocieteEmettrice call below blocks in its modal window until the driver runs
  // the next step: the first cancels and gives false with the message, the second fills in the
  // form and gives true.
  test::ModalDriver driver;
  driver
      .Then<TFormIdentificationSociete>([](TFormIdentificationSociete* w) { w->BtnAnnuler->click(); })
      .Then<TFormIdentificationSociete>([](TFormIdentificationSociete* w) {
        w->EditRaisonSociale->setText("ACME");
        w->EditEmail->setText("r@acme.test");
        w->BtnEnregistrer->click();
      });
  std::string raison, err;
  EXPECT_FALSE(TIdentificationSociete::ConfigurerSocieteEmettrice(db_, raison, err));
  EXPECT_EQ(err, "Assurez vous que la societe emettrice ait sa raison sociale et son couriel (email)");
  EXPECT_TRUE(TIdentificationSociete::ConfigurerSocieteEmettrice(db_, raison, err)) << err;
  EXPECT_EQ(raison, "ACME");
  EXPECT_TRUE(driver.Done());
  EXPECT_TRUE(driver.unexpected.empty());

  // With the connection closed, opening the window must report it through a prompt. The list holds
  // that single text, so the two runs above prompted nothing.
  dm_->CloseDatabase();
  TFormIdentificationSociete w(nullptr, prompts_);
  w.Init(*dm_);
  w.show();
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>{"Base SQLite non connectee."});
}

// Stands in for the browser. QDesktopServices calls the handler by its slot name, so this must be
// a QObject with a real slot, and the moc include at the end of the file is needed to build it.
class UrlCatcher : public QObject {
  Q_OBJECT
public:
  std::vector<std::string> urls;
public slots:
  void Ouvrir(const QUrl& u) { urls.push_back(u.toString().toStdString()); }
};

TEST_F(WindowsStoreTest, TermsWindowAcceptsOrRefusesAndConsultationOnlyCloses) {
  struct Case {
    const char* button; // what the user does in the acceptance window
    bool expected;
    const char* message;
  };
  // Closing the window counts as a refusal, with the same message as the button. Acceptance comes
  // last because it is stored and the calls after the loop build on it.
  const Case cases[] = {
      {"BtnRefuser", false, "Conditions generales refusees par l'utilisateur"},
      {"close", false, "Conditions generales refusees par l'utilisateur"},
      {"BtnAction", true, "CGV 2026-08-02 lues et acceptees"},
  };
  for (const Case& c : cases) {
    // A new driver for each case, so a step left over from one case cannot act on the window of
    // the next. The step may capture c by reference because it runs while Assurer is still blocked
    // in the window.
    test::ModalDriver driver;
    driver.Then<TFormCGVQuorvane>([&](TFormCGVQuorvane* w) {
      EXPECT_EQ(w->windowTitle(), "Conditions generales Quorvane");
      EXPECT_TRUE(w->ExigeAcceptation());
      EXPECT_EQ(w->BtnAction->text(), "J'ai lu et j'accepte");
      EXPECT_TRUE(w->BtnAction->isDefault());
      EXPECT_TRUE(w->MemoCGV->isReadOnly());
      EXPECT_TRUE(w->MemoCGV->toPlainText().contains("Version : 2026-08-02"));
      EXPECT_TRUE(w->LabelInfo->text().startsWith("Premiere utilisation"));
      if (std::string(c.button) == "close")
        w->close();
      else
        w->findChild<QPushButton*>(c.button)->click();
    });
    std::string message;
    EXPECT_EQ(TQuorvaneCGV::Assurer(db_, true, message), c.expected) << c.button;
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(driver.Done());
  }
  std::string message;
  // The terms are now accepted, so this succeeds with no driver alive to answer a window.
  EXPECT_TRUE(TQuorvaneCGV::Assurer(db_, false, message)) << message;

  // Consultation: one closing button; the link buttons open only the web addresses of the settings.
  InstallationSettings s = Installation();
  s.CgvUrl = "https://www.example.test/cgv";
  s.CgvPdfUrl = "file:///etc/passwd";
  SetInstallation(s);
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "Ouvrir");
  // The file scheme is caught too: if the window did open that address, it would show up in
  // catcher.urls and fail the comparison instead of launching a program.
  QDesktopServices::setUrlHandler("file", &catcher, "Ouvrir");
  test::ModalDriver driver;
  driver.Then<TFormCGVQuorvane>([](TFormCGVQuorvane* w) {
    EXPECT_FALSE(w->ExigeAcceptation());
    EXPECT_EQ(w->BtnRefuser, nullptr);
    EXPECT_EQ(w->BtnAction->text(), "Fermer");
    EXPECT_EQ(w->BtnBridge->text(), "Conditions Bridge");
    EXPECT_EQ(w->LabelInfo->text(),
              "Version 2026-08-02. Les textes en ligne restent accessibles avec les boutons ci-dessous.");
    w->resize(1000, 700);
    // The button follows the right edge and the text fills the width: at 1000 pixels the button
    // starts at 802 and the text is 964 wide.
    EXPECT_EQ(w->BtnAction->x(), 1000 - 198);
    EXPECT_EQ(w->MemoCGV->width(), 1000 - 36);
    w->BtnOxbrel->click();
    w->BtnBridge->click();
    w->BtnAction->click();
  });
  const auto acceptances = test::Rows(*db_, "SELECT acceptation_id, date_acceptation FROM T_ACCEPTATION_CGV");
  TQuorvaneCGV::Afficher(db_);
  // Handlers are global to the process and point at catcher, a local, so they are removed before
  // it goes out of scope.
  QDesktopServices::unsetUrlHandler("https");
  QDesktopServices::unsetUrlHandler("file");
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(catcher.urls, std::vector<std::string>{"https://www.example.test/cgv"});
  // Comparing ids and dates with the rows read before shows that consulting neither adds an
  // acceptance nor renews the existing one.
  EXPECT_EQ(test::Rows(*db_, "SELECT acceptation_id, date_acceptation FROM T_ACCEPTATION_CGV"), acceptances);
  EXPECT_EQ(test::Rows(*db_, "SELECT resultat FROM T_LOG_OPERATIONS WHERE operation='CGV' ORDER BY log_id"),
            (Rows{{"DEBUT"}, {"REFUSE"}, {"DEBUT"}, {"REFUSE"}, {"DEBUT"}, {"ACCEPTE"}, {"DEBUT"}, {"OK"}}));
  // Neither a script address nor an empty one is opened; the function reports this by returning
  // false.
  EXPECT_FALSE(OuvrirAdresseWeb("javascript:alert(1)"));
  EXPECT_FALSE(OuvrirAdresseWeb(""));
}

TEST_F(WindowsStoreTest, TermsLinksWithoutAnAddressSaySoInFrench) {
  InstallationSettings s = Installation();
  // Blanks alone count as no address, just like the empty string.
  s.CgvUrl = "  ";
  s.CgvPdfUrl = "";
  SetInstallation(s);
  TFormCGVQuorvane w(nullptr, false, prompts_);
  // Drops whatever the construction may have prompted, so that the two entries below belong to the
  // two clicks, in click order.
  prompts_.Clear();
  w.BtnOxbrel->click();
  w.BtnBridge->click();
  ASSERT_EQ(prompts_.shown.size(), 2u);
  EXPECT_EQ(prompts_.shown[0].text,
            "L'adresse des CGV Oxbrel en ligne n'est pas renseignee dans les parametres de l'installation.");
  EXPECT_EQ(prompts_.shown[1].text,
            "L'adresse des conditions Bridge n'est pas renseignee dans les parametres de l'installation.");
  EXPECT_EQ(prompts_.shown[0].kind, ui::PromptKind::Warning);
}

} // namespace
} // namespace qv

#include "company_terms_windows_test.moc"
