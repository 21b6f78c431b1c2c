// What a start or a command leaves behind when it cannot go on, through the built program:
// journal files left read-only by another program, a full disk, standard output that cannot
// be written, no display.
#include "support/AppTestData.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ChildResult;
using Args = std::vector<std::string>;

mode_t Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class StartLeftoversTest : public ::testing::Test {
protected:
  void SetUp() override { inst.Seed(); }
  ChildResult Run(const fs::path& AProgram, const Args& args,
                  const std::map<std::string, std::optional<std::string>>& env = {}) {
    ChildResult r = test::RunChild(AProgram, args, 120000, env);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
    return r;
  }
  fs::path Base() const { return inst.folder.datas() / "VARIDAZ.db"; }
  test::AppInstallation inst;
};

TEST_F(StartLeftoversTest, JournalFilesLeftReadOnlyAreNamedWithWhatToDoAndNoLogLineIsLost) {
  // What a read-only reader leaves when the base itself was read-only: its journal files so.
  ASSERT_EQ(::chmod(Base().c_str(), 0444), 0);
  {
    SQLite::Database lecteur(Base().string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(lecteur, "SELECT COUNT(*) FROM T_LOG_OPERATIONS");
    ASSERT_TRUE(q.executeStep());
  }
  const fs::path wal = Base().string() + "-wal", shm = Base().string() + "-shm";
  if (!fs::exists(wal)) std::ofstream(wal, std::ios::binary);
  if (!fs::exists(shm)) std::ofstream(shm, std::ios::binary);
  ASSERT_EQ(::chmod(wal.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(shm.c_str(), 0444), 0);
  // The README's advice for the base alone is not enough: the journal file is named too.
  ASSERT_EQ(::chmod(Base().c_str(), 0600), 0);
  const ChildResult r = Run(QUORVANE_BINARY, {"synchro", test::kAppCode});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "Quorvane : Erreur au demarrage : Le fichier " + wal.string() +
                       " de la base de données est en lecture seule (laissé ainsi par un programme qui a ouvert la "
                       "base en lecture seule) : Quorvane doit pouvoir l'écrire. Fermez ce programme, rendez ce "
                       "fichier modifiable par cet utilisateur (chmod u+w), puis relancez Quorvane.\n");
  EXPECT_EQ(Mode(wal), mode_t(0444));
  EXPECT_EQ(Mode(shm), mode_t(0444));

  ASSERT_EQ(::chmod(wal.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(shm.c_str(), 0600), 0);
  const long long from = inst.LastLogId();
  const ChildResult ok = Run(QUORVANE_BINARY, {"synchro", test::kAppCode});
  EXPECT_EQ(ok.exitStatus, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_TRUE(test::HasMessage(inst.Log(from), "Fin du mode synchro : succes"));
}

TEST_F(StartLeftoversTest, HelpAndVersionThatCannotBeWrittenFail) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const ChildResult r =
        Run("/bin/sh", {"-c", "exec \"$0\" \"$1\" > /dev/full", QUORVANE_BINARY, option});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Quorvane : écriture impossible sur la sortie standard : No space left on device\n");
  }
}

TEST_F(StartLeftoversTest, AStartWithoutADisplayCreatesNothingInANewFolder) {
  test::TempProgramFolder vide;
  const ChildResult r = Run(QUORVANE_BINARY, {}, {{"QUORVANE_HOME", vide.path().string()}});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err, "");
  EXPECT_FALSE(fs::exists(vide.datas()));
}

TEST_F(StartLeftoversTest, AFullDiskAtTheFirstStartIsSaidAsSuchAndLeavesNoJournalFile) {
  // A real full file system: a small tmpfs in a mount namespace of the child's own, filled
  // up to a few pages, where the system lets one be made.
  const ChildResult essai = Run("/usr/bin/unshare", {"-rm", "/bin/true"});
  if (!essai.exited || essai.exitStatus != 0) GTEST_SKIP() << "no mount namespace here: " << essai.err;
  const fs::path dossier = inst.folder.path() / "petit";
  fs::create_directories(dossier);
  const fs::path ini = inst.folder.datas() / "installation.ini";
  constexpr const char* kScript =
      "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 99; mkdir \"$1/datas\" && cp \"$2\" \"$1/datas/\" || exit 98; "
      "dd if=/dev/zero of=\"$1/plein\" bs=4k 2>/dev/null; truncate -s -$4k \"$1/plein\"; "
      "QUORVANE_HOME=\"$1\" \"$3\" synchro 12345678; echo \"rc=$?\"; ls -A \"$1/datas\"";
  for (const char* libre : {"0", "8", "16", "32"}) {
    SCOPED_TRACE(std::string(libre) + " KiB free");
    const ChildResult r = Run("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", kScript, "sh", dossier.string(),
                                                   ini.string(), QUORVANE_BINARY, libre});
    if (r.exitStatus == 99) GTEST_SKIP() << "no tmpfs mount here: " << r.err;
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The refusal leaves no journal file behind.
    EXPECT_EQ(r.out.substr(0, r.out.find("\n") + 1), "rc=1\n") << r.out;
    EXPECT_EQ(r.out.find("VARIDAZ.db-"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Quorvane : Erreur au demarrage : Disque plein : la base de données " + dossier.string() +
                         "/datas/VARIDAZ.db ne peut plus être écrite"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Lecture ou écriture impossible"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Le journal des opérations"), std::string::npos) << r.err;
  }
}

} // namespace
} // namespace qv
