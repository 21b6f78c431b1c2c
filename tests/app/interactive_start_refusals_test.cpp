// An interactive start on a database or a settings file that cannot be used: the reason in a
// window and on standard error, and the run ends there (no terms, no login, no main window).
#include "app/InteractiveRun.h"
#include "store/DataModule.h"
#include "support/AppTestData.h"
#include "ui/Prompts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(InteractiveStartRefusals, AReadOnlyDatabaseOrABrokenSettingsFileIsShownInAWindowAndEndsTheStart) {
  test::AppInstallation inst;
  inst.Seed();
  const fs::path base = inst.folder.datas() / "VARIDAZ.db";
  const fs::path ini = inst.folder.datas() / "installation.ini";
  const std::string iniBon = test::ReadFile(ini);

  struct Cas {
    std::string nom;
    std::function<void()> preparer;
    std::string texte;
  };
  const Cas cas[] = {
      {"lecture seule", [&] { ::chmod(base.c_str(), 0444); },
       "La base de données " + base.string() +
           " est en lecture seule : Quorvane doit pouvoir l'écrire. Rendez ce fichier modifiable par cet utilisateur, "
           "puis relancez Quorvane."},
      {"reglages vides", [&] { std::ofstream(ini, std::ios::trunc); }, "datas/installation.ini illisible : fichier vide"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    // Read before the case is set up: a read of a read-only base would leave its journal
    // files read-only too.
    const long long from = inst.LastLogId();
    c.preparer();
    ui::ScriptedPrompts prompts;
    bool splashCache = false;
    TDataModule1 dm;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(CreerModuleDonnees(dm, prompts, [&] { splashCache = true; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Quorvane : " + c.texte + "\n");
    EXPECT_TRUE(splashCache);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, ui::PromptKind::Error);
    EXPECT_EQ(prompts.shown[0].text, c.texte);
    if (c.nom == "reglages vides") {
      const auto log = inst.Log(from);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].message, c.texte);
      EXPECT_EQ(log[0].resultat, "ECHEC");
    }
    ::chmod(base.c_str(), 0600);
  }
  struct stat st {};
  ::stat(base.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ofstream(ini, std::ios::binary | std::ios::trunc) << iniBon;
  SetInstallation(inst.settings);
}

} // namespace
} // namespace qv
