// Copies of the program starting together on one folder, as a scheduler starts several runs
// at once: the first start's template copy and the idle-close set-up's writes of Quorvane.ini
// are met by the other copies' reads, which must find the old file or the new one whole.
#include "app/MainIni.h"
#include "store/DataModule.h"
#include "support/ChildProcess.h"
#include "support/ReleasedTogether.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGo = "QUORVANE_TEST_GO";
constexpr const char* kMinutes = "QUORVANE_TEST_MINUTES";

// One copy's start, once released: the data module, then the idle-close set-up from the ini.
TEST(SettingsRaceChild, Start) {
  const char* go = std::getenv(kGo);
  const char* minutes = std::getenv(kMinutes);
  if (!go || !minutes) GTEST_SKIP() << "run by SettingsRace only";
  WaitForRelease(go);
  try {
    TDataModule1 dm;
    dm.DataModuleCreate();
    EXPECT_EQ(ConfigurerInactiviteDepuisIni(dm), std::atoi(minutes));
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
}

class SettingsRace : public ::testing::Test {
protected:
  // ACopies starts on the folder, released together once every one waits; each must succeed.
  void Round(const TempProgramFolder& AFolder, int ACopies, int AMinutes) {
    const ReleasedCopies copies = RunReleasedTogether(
        ACopies, "SettingsRaceChild.Start", kGo, AFolder.path() / "go",
        {{kMinutes, std::to_string(AMinutes)}, {"QUORVANE_HOME", AFolder.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_TRUE(copies.allReady);
    for (const ChildResult& r : copies.results) EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
  }
};

// A new folder: every copy may find installation.ini missing and copy the template; none
// reads it half-written ("fichier vide"), and the copy is the template whole.
TEST_F(SettingsRace, CopiesStartingTogetherOnANewFolderAllReadTheTemplateWhole) {
  for (int tour = 0; tour < 15 && !HasFailure(); ++tour) {
    TempProgramFolder folder;
    folder.WriteInstallation(TestInstallation());
    fs::create_directories(folder.path() / "resources");
    fs::rename(folder.datas() / "installation.ini", folder.path() / "resources" / "installation.ini");
    fs::remove_all(folder.datas());
    Round(folder, 6, 30);
    EXPECT_EQ(ReadFile(folder.datas() / "installation.ini"),
              ReadFile(folder.path() / "resources" / "installation.ini"));
    EXPECT_EQ(ReadFile(folder.datas() / "Quorvane.ini"), "[APPLICATION]\r\nFermetureInactiviteMinutes=30\r\n");
    std::vector<std::string> restes;
    for (const auto& e : fs::directory_iterator(folder.datas()))
      if (e.path().filename().string().rfind('.', 0) == 0) restes.push_back(e.path().filename().string());
    EXPECT_EQ(restes, std::vector<std::string>{}) << "no temporary file stays behind";
  }
}

// The user's file with the automatic synchronisation on: the copies that force it off write
// Quorvane.ini while the others read it. The user's delay and sections all stay.
TEST_F(SettingsRace, CopiesSavingTogetherKeepTheUsersSettings) {
  const std::string reglages = "; mes reglages\r\n[APPLICATION]\r\nFermetureInactiviteMinutes=45\r\n"
                               "[SYNCHRO_AUTO]\r\nActif=1\r\nHeure=07:30\r\n[AUTRE]\r\nCle=valeur\r\n";
  const std::string force = "; mes reglages\r\n[APPLICATION]\r\nFermetureInactiviteMinutes=45\r\n"
                            "[SYNCHRO_AUTO]\r\nActif=0\r\nHeure=06:00\r\n[AUTRE]\r\nCle=valeur\r\n";
  TempProgramFolder folder;
  OpenStore(folder).reset();
  for (int tour = 0; tour < 15 && !HasFailure(); ++tour) {
    std::ofstream(folder.datas() / "Quorvane.ini", std::ios::binary | std::ios::trunc) << reglages;
    Round(folder, 10, 45);
    EXPECT_EQ(ReadFile(folder.datas() / "Quorvane.ini"), force) << "round " << tour;
    for (const auto& e : fs::directory_iterator(folder.path()))
      if (e.path().filename().string().rfind("go", 0) == 0) fs::remove(e.path());
  }
}

} // namespace
} // namespace qv::test
