// A new user's first start: the settings template just copied, nothing filled in. The splash
// goes, a warning names the file to fill in and the values it lacks, and the start ends.
#include "app/InteractiveRun.h"
#include "app/ReglagesManquants.h"
#include "store/DataModule.h"
#include "support/TestSupport.h"
#include "ui/Prompts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The template comes from the source tree's own resources folder, two levels above the test data,
// so an edit to that file is checked by the tests below.
const fs::path kModele = fs::path(QUORVANE_TEST_DATA) / ".." / ".." / "resources" / "installation.ini";

// Installation() is shared by the whole process, so the settings are saved before each test and
// put back after it. Otherwise whatever a start loads would reach the tests that follow.
class FirstStartTest : public ::testing::Test {
protected:
  void SetUp() override { avant_ = Installation(); }
  void TearDown() override { SetInstallation(avant_); }
  InstallationSettings avant_;
};

TEST_F(FirstStartTest, TheCopiedTemplateStopsTheStartWithTheFileAndTheValuesToFillIn) {
  test::TempProgramFolder dossier;
  fs::create_directories(dossier.path() / "resources");
  fs::copy_file(kModele, dossier.path() / "resources" / "installation.ini");
  // The datas folder must start without a settings file, or the later check that one exists would
  // not prove that the start copied it.
  ASSERT_FALSE(fs::exists(dossier.datas() / "installation.ini"));

  ui::ScriptedPrompts prompts;
  // 99 is a count no box could produce here: if the callback is never called it stays, and the
  // comparison with 0 fails.
  std::size_t boitesAvantSplash = 99;
  TDataModule1 dm;
  ::testing::internal::CaptureStderr();
  // The callback stands for hiding the splash. It notes how many boxes had been shown at that
  // moment, which gives the order of the two.
  EXPECT_FALSE(CreerModuleDonnees(dm, prompts, [&] { boitesAvantSplash = prompts.shown.size(); }));
  const std::string erreur = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(boitesAvantSplash, 0u) << "the splash is gone before the box shows";
  ASSERT_TRUE(fs::exists(dossier.datas() / "installation.ini")) << "the template was copied";

  // The path is compared as text, so it needs the same absolute, normalised form as in the
  // message.
  const std::string fichier = fs::absolute(dossier.datas() / "installation.ini").lexically_normal().string();
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].kind, ui::PromptKind::Warning);
  EXPECT_EQ(prompts.shown[0].text,
            "Quorvane n'est pas encore configuré.\r\n\r\nRenseignez dans le fichier :\r\n" + fichier +
                "\r\nles valeurs manquantes :"
                "\r\n- [Service] ApiBaseUrl (adresse du service d'agrégation)"
                "\r\n- [Service] ClientId (identifiant client du service)"
                "\r\n- [Service] ClientSecret (secret client du service)"
                "\r\n- [SMTP] SMTP_FIXE_HOST (serveur d'envoi des courriels)"
                "\r\n- [SMTP] SMTP_FIXE_USER (compte d'envoi)"
                "\r\n- [SMTP] SMTP_FIXE_FROM (adresse d'expédition)"
                "\r\n- [SMTP] SMTP_FIXE_PASSWORD_CRYPTE (mot de passe du compte d'envoi, chiffré)"
                "\r\n\r\npuis relancez Quorvane.");
  EXPECT_NE(erreur.find(fichier), std::string::npos) << erreur;
  // The box separates its lines with CRLF, while standard error must hold no carriage return.
  EXPECT_EQ(erreur.find('\r'), std::string::npos);
  // Logged without any value of the file.
  SQLite::Statement q(dm.Db(), "SELECT message, resultat FROM T_LOG_OPERATIONS ORDER BY log_id DESC LIMIT 1");
  // The database is open and logging even though the start was refused.
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "Demarrage arrete : reglages a renseigner dans " + fichier);
  EXPECT_EQ(q.getColumn(1).getString(), "ECHEC");
}

TEST_F(FirstStartTest, OnlyTheValuesStillEmptyAreNamedAndTheServiceAloneStopsTheStart) {
  InstallationSettings s;
  s.ApiBaseUrl = "https://api.exemple.test";
  // Two spaces count as empty, so ClientSecret is still named beside the unset ClientId.
  s.ClientSecret = "  ";
  s.SmtpHost = "smtp.exemple.test";
  s.SmtpUser = "envoi@exemple.test";
  s.SmtpFrom = "envoi@exemple.test";
  // Any non-blank text is enough here; the list does not check that the password can be decoded.
  s.SmtpPasswordScrambled = "x";
  EXPECT_EQ(ReglagesManquants(s), (std::vector<std::string>{"[Service] ClientId (identifiant client du service)",
                                                            "[Service] ClientSecret (secret client du service)"}));
  EXPECT_NE(TexteReglagesManquants("/opt/q/datas/installation.ini", s).find("\r\n/opt/q/datas/installation.ini\r\n"),
            std::string::npos);
  s.ClientId = "id";
  s.ClientSecret = "secret";
  // An empty text means there is nothing to stop the start for.
  EXPECT_EQ(TexteReglagesManquants("/f", s), "");
  // An SMTP not set up yet lets the program start: the mails say what they lack.
  s.SmtpHost.clear();
  // The list and the text differ on purpose: a missing SMTP host is listed, yet the text stays
  // empty while the three [Service] values are filled in.
  EXPECT_EQ(ReglagesManquants(s), (std::vector<std::string>{"[SMTP] SMTP_FIXE_HOST (serveur d'envoi des courriels)"}));
  EXPECT_EQ(TexteReglagesManquants("/f", s), "");
}

TEST_F(FirstStartTest, TheTemplatesCommentsAreFrench) {
  std::ifstream in(kModele);
  ASSERT_TRUE(in);
  std::string ligne;
  int commentaires = 0;
  while (std::getline(in, ligne)) {
    if (ligne.empty() || ligne[0] != ';') continue;
    ++commentaires;
    // The spaces around the short words keep them from matching inside French ones.
    for (const char* anglais : {" the ", "Fill", "Settings", " of ", " and ", "values", "Optional"})
      EXPECT_EQ(ligne.find(anglais), std::string::npos) << ligne;
  }
  // Without this minimum, a template with no comment at all would pass the loop unnoticed.
  EXPECT_GE(commentaires, 5);
  // Opened again because the first stream has been read to its end.
  std::ifstream debut(kModele);
  std::getline(debut, ligne);
  EXPECT_EQ(ligne, "; Reglages de cette installation de Quorvane.");
}

} // namespace
} // namespace qv
