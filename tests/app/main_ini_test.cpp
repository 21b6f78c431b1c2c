#include "app/MainIni.h"
#include "platform/IniFile.h"
#include "platform/SettingsFile.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

using test::ReadFile;
using test::Rows;

class MainIniTest : public ::testing::Test {
protected:
  // Creates the folder first, since opening a file does not create its parents. Binary mode keeps
  // the \r\n endings as given, which the byte comparisons rely on.
  void Write(const std::string& text) {
    std::filesystem::create_directories(folder.datas());
    std::ofstream(folder.datas() / "Quorvane.ini", std::ios::binary) << text;
  }
  std::string Ini() { return ReadFile(folder.datas() / "Quorvane.ini"); }
  test::TempProgramFolder folder;
};

TEST_F(MainIniTest, TheIdleMinutesAreReadClampedAndTheDefaultWrittenWhenAbsent) {
  EXPECT_EQ(CheminIniQuorvane(), folder.datas() / "Quorvane.ini");
  // No file exists yet, so this call returns the default of 30 and also creates the file checked
  // next.
  EXPECT_EQ(ChargerConfigInactivite(), 30);
  EXPECT_EQ(Ini(), "[APPLICATION]\r\nFermetureInactiviteMinutes=30\r\n");
  struct stat st {};
  ASSERT_EQ(::stat((folder.datas() / "Quorvane.ini").c_str(), &st), 0);
  // Read and write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  struct Case {
    const char* value;
    int minutes;
  };
  // Numbers out of range are clamped, while text that is no number falls back to the default 30.
  // The section is spelled [Application] here and is still found, so its case does not matter.
  for (const Case c : {Case{"5000", 1440}, Case{"-3", 0}, Case{"0", 0}, Case{"1", 1}, Case{"abc", 30}}) {
    const std::string text = std::string("; reglages\r\n[Application]\r\nFermetureInactiviteMinutes=") + c.value + "\r\n";
    Write(text);
    EXPECT_EQ(ChargerConfigInactivite(), c.minutes) << c.value;
    EXPECT_EQ(Ini(), text) << "a present key is never rewritten";
  }
}

TEST_F(MainIniTest, TheAutomaticSynchronisationIsForcedOffForAStartUserOfLevelEightOrMore) {
  struct Case {
    const char* actif;
    int level;
    bool readOn;
    bool rewritten;
  };
  // A non-zero number such as 2 reads as on, and a word such as "oui" as off. Level 7 leaves an
  // active setting in place.
  const Case cases[] = {{"1", 9, true, true},   {"1", 8, true, true},  {"1", 7, true, false},
                        {"2", 9, true, true},   {"0", 9, false, false}, {"oui", 9, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.actif) + " / " + std::to_string(c.level));
    const std::string text = std::string("[SYNCHRO_AUTO]\r\nActif=") + c.actif + "\r\nHeure=07:45\r\n";
    Write(text);
    const TSynchroAuto lu = ForcerSynchroAutoInactive(c.level);
    EXPECT_EQ(lu.Actif, c.readOn);
    EXPECT_EQ(lu.Heure, "07:45");
    // A rewrite also puts the hour back to 06:00, yet the returned structure holds what was read
    // before it, hence 07:45 above.
    EXPECT_EQ(Ini(), c.rewritten ? "[SYNCHRO_AUTO]\r\nActif=0\r\nHeure=06:00\r\n" : text);
  }
}

TEST_F(MainIniTest, TheSetUpLogsTheIdleCloseAndUsesTheFirstActiveUsersLevel) {
  auto dm = test::OpenStore(folder);
  // DataModuleCreate leaves the provisional user without rights; the stored level counts.
  EXPECT_EQ(dm->user_courant_niveau, 0);
  // The level in memory is 0, which would leave the synchronisation on; the stored level 9 is what
  // makes the set-up write Actif=0 below.
  EXPECT_EQ(NiveauUtilisateurDemarrage(*dm), 9);
  Write("[SYNCHRO_AUTO]\r\nActif=1\r\n");
  EXPECT_EQ(ConfigurerInactiviteDepuisIni(*dm), 30);
  EXPECT_EQ(Ini(), "[SYNCHRO_AUTO]\r\nActif=0\r\nHeure=06:00\r\n[APPLICATION]\r\nFermetureInactiviteMinutes=30\r\n");
  // -3 is clamped to 0, which gives the "desactivee" line in the log.
  Write("[APPLICATION]\r\nFermetureInactiviteMinutes=-3\r\n");
  EXPECT_EQ(ConfigurerInactiviteDepuisIni(*dm), 0);
  EXPECT_EQ(Rows(dm->Db(), "SELECT operation, message, resultat, source FROM T_LOG_OPERATIONS "
                           "WHERE message LIKE 'Fermeture automatique%' ORDER BY log_id"),
            (std::vector<std::vector<std::string>>{
                {"PROGRAMME", "Fermeture automatique apres inactivite activee : 30 minute(s)", "INFO", "Form2"},
                {"PROGRAMME", "Fermeture automatique apres inactivite desactivee", "INFO", "Form2"}}));
}

// A file that cannot be read whole stops the set-up with its reason and is never replaced by
// the defaults; one saved with old Mac line ends reads like any other.
TEST_F(MainIniTest, AFileThatCannotBeReadIsRefusedAndNeverReplacedByTheDefaults) {
  std::filesystem::create_directories(folder.datas());
  const std::filesystem::path file = folder.datas() / "Quorvane.ini";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  for (const auto& etape : {std::function<void()>([] { ChargerConfigInactivite(); }),
                            std::function<void()>([] { ForcerSynchroAutoInactive(9); })}) {
    try {
      etape();
      ADD_FAILURE() << "accepted";
    } catch (const TErreurReglages& e) {
      EXPECT_EQ(std::string(e.what()),
                "datas/Quorvane.ini illisible : ce n'est pas un fichier ordinaire (tube, peripherique ou socket)");
    }
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  std::filesystem::remove(file);

  // Saved as UTF-16 without its mark (or binary): its keys cannot be seen, so it is refused
  // rather than given the defaults over the user's 45 minutes.
  std::string utf16;
  for (const char c : std::string("[APPLICATION]\r\nFermetureInactiviteMinutes=45\r\n")) utf16 += std::string{c, '\0'};
  Write(utf16);
  for (const auto& etape : {std::function<void()>([] { ChargerConfigInactivite(); }),
                            std::function<void()>([] { ForcerSynchroAutoInactive(9); })}) {
    try {
      etape();
      ADD_FAILURE() << "accepted";
    } catch (const TErreurReglages& e) {
      EXPECT_EQ(std::string(e.what()),
                "datas/Quorvane.ini illisible : ligne 1 : caractere de controle (fichier binaire ou UTF-16 sans marque ?)");
    }
    EXPECT_EQ(Ini(), utf16);
  }

  Write("[APPLICATION]\rFermetureInactiviteMinutes=45\r[SYNCHRO_AUTO]\rActif=0\r");
  EXPECT_EQ(ChargerConfigInactivite(), 45);
  EXPECT_FALSE(ForcerSynchroAutoInactive(9).Actif);
  EXPECT_EQ(Ini(), "[APPLICATION]\rFermetureInactiviteMinutes=45\r[SYNCHRO_AUTO]\rActif=0\r");
}

// A file its owner made read-only stays as it is, mode included, even for root; the switch it
// holds on is still read and said.
TEST_F(MainIniTest, AReadOnlyFileIsNeverReplaced) {
  const std::string text = "[SYNCHRO_AUTO]\r\nActif=1\r\n";
  Write(text);
  const std::filesystem::path file = folder.datas() / "Quorvane.ini";
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_TRUE(ForcerSynchroAutoInactive(9).Actif);
  EXPECT_EQ(ChargerConfigInactivite(), 30);
  EXPECT_EQ(Ini(), text);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// A root run (a scheduler's, sudo) on a user's installation leaves Quorvane.ini that user's:
// owned by root and private, the user's next start could not read it.
TEST_F(MainIniTest, ARootRunLeavesTheFileItsOwners) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may write a file for another user";
  Write("[SYNCHRO_AUTO]\r\nActif=1\r\n");
  const std::filesystem::path file = folder.datas() / "Quorvane.ini";
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); // a regular file of the test's own folder
  EXPECT_EQ(ChargerConfigInactivite(), 30);
  EXPECT_TRUE(ForcerSynchroAutoInactive(9).Actif);
  EXPECT_EQ(Ini(), "[SYNCHRO_AUTO]\r\nActif=0\r\nHeure=06:00\r\n[APPLICATION]\r\nFermetureInactiviteMinutes=30\r\n");
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

constexpr const char* kDisquePlein = "QUORVANE_TEST_DISQUE_PLEIN";

// The set-up on a full disk, run by AFullDiskLeavesTheOldFileWholeAndNoTemporaryFile.
TEST(MainIniChild, OnAFullDisk) {
  if (!std::getenv(kDisquePlein)) GTEST_SKIP() << "run by MainIniTest only";
  std::cout << "minutes=" << ChargerConfigInactivite() << " actif=" << ForcerSynchroAutoInactive(9).Actif << "\n";
}

TEST_F(MainIniTest, AFullDiskLeavesTheOldFileWholeAndNoTemporaryFile) {
  // A 64 KiB tmpfs over datas/ in a mount namespace of the child's own, filled to the last byte.
  constexpr const char* kScript =
      "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 99; printf '%s' \"$2\" > \"$1/Quorvane.ini\" || exit 98; "
      "dd if=/dev/zero of=\"$1/plein\" bs=1k 2>/dev/null; "
      "\"$3\" --gtest_filter=MainIniChild.OnAFullDisk | grep '^minutes='; echo '--'; cat \"$1/Quorvane.ini\"; "
      "echo '--'; ls -A \"$1\"";
  const std::string text = "; mes reglages\r\n[SYNCHRO_AUTO]\r\nActif=1\r\nHeure=07:30\r\n";
  std::filesystem::create_directories(folder.datas());
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const test::ChildResult r =
      test::RunChild("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", kScript, "sh", folder.datas().string(), text, exe},
                     60000, {{kDisquePlein, "1"}, {"QUORVANE_HOME", folder.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}});
  if (r.exited && r.exitStatus == 99) GTEST_SKIP() << "no mount namespace here: " << r.err;
  ASSERT_TRUE(r.exited && r.exitStatus == 0) << r.exitStatus << " " << r.err;
  EXPECT_EQ(r.out, "minutes=30 actif=1\n--\n" + text + "--\nQuorvane.ini\nplein\n") << r.err;
}

} // namespace
} // namespace qv
