// The settings files of datas/ as a careless or hostile folder holds them, through the built
// program started as a child process: what would hang a run or flood its memory is refused at
// once naming the file; what a Windows editor saves is read.
#include "store/Utoolscrypt.h"
#include "support/AppTestData.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::AppInstallation;
using test::ChildResult;
using Args = std::vector<std::string>;

mode_t Type(const fs::path& AFile) {
  struct stat st {};
  ::lstat(AFile.c_str(), &st);
  return st.st_mode & S_IFMT;
}

class OddSettingsFilesTest : public ::testing::Test {
protected:
  void SetUp() override { inst.Seed(); }
  ChildResult Run(const Args& args) {
    // A run that waits on a FIFO never ends: the bound turns it into a failure.
    ChildResult r = test::RunChild(QUORVANE_BINARY, args, 30000);
    EXPECT_FALSE(r.timedOut);
    return r;
  }
  Args Synchro() const { return {"synchro", test::kAppCode}; }
  Args Export() const {
    return {"export", test::kAppCode, "TOUS", "-", "-", "CSV", (inst.folder.path() / "sorties").string(), "NON"};
  }
  AppInstallation inst;
};

TEST_F(OddSettingsFilesTest, AFifoADeviceAHugeFileAFolderOrALinkToNothingIsRefusedAtOnceNamingTheFile) {
  struct Cas {
    std::string nom;
    std::function<bool(const fs::path&)> make;
    std::string motif;
  };
  const Cas cas[] = {
      {"FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       "ce n'est pas un fichier ordinaire (tube, peripherique ou socket)"},
      {"lien vers /dev/zero", [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()) == 0; },
       "ce n'est pas un fichier ordinaire (tube, peripherique ou socket)"},
      {"fichier creux de 3 Go",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         const bool ok = fd >= 0 && ::ftruncate(fd, 3LL << 30) == 0;
         if (fd >= 0) ::close(fd);
         return ok;
       },
       "fichier trop grand (plus de 1 Mo)"},
      {"dossier", [](const fs::path& p) { return fs::create_directory(p); }, "un dossier est a la place du fichier"},
      {"lien qui ne mene nulle part", [](const fs::path& p) { return ::symlink("ailleurs.ini", p.c_str()) == 0; },
       "lien symbolique qui ne mene a aucun fichier"},
  };
  const fs::path installation = inst.folder.datas() / "installation.ini";
  const std::string bon = test::ReadFile(installation);
  struct stat zero {};
  ::stat("/dev/zero", &zero);
  for (const std::string nom : {"installation.ini", "Quorvane.ini"}) {
    const fs::path file = inst.folder.datas() / nom;
    for (const Cas& c : cas) {
      fs::remove_all(file);
      if (!c.make(file)) {
        std::cout << "[ cas omis ] " << c.nom << " : impossible ici\n";
        continue;
      }
      const mode_t type = Type(file);
      for (const auto& [args, status] : std::vector<std::pair<Args, int>>{{Synchro(), 1}, {Export(), 255}}) {
        SCOPED_TRACE(nom + " / " + c.nom + " / " + args[0]);
        const long long from = inst.LastLogId();
        const auto debut = std::chrono::steady_clock::now();
        const ChildResult r = Run(args);
        EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(20));
        EXPECT_TRUE(r.exited && r.exitStatus == status) << r.exitStatus << "\n" << r.err;
        const std::string texte = "datas/" + nom + " illisible : " + c.motif;
        EXPECT_EQ(r.err, "Quorvane : " + texte + "\n");
        const auto log = inst.Log(from);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].message, texte);
        EXPECT_EQ(log[0].resultat, "ECHEC");
        EXPECT_EQ(Type(file), type) << "left as it was";
      }
      fs::remove_all(file);
      if (nom == "installation.ini") std::ofstream(installation, std::ios::binary) << bon;
    }
  }
  EXPECT_TRUE(inst.fake.RequestsTo("/v3/aggregation/users").empty());
  EXPECT_FALSE(fs::exists(inst.folder.path() / "sorties"));
  struct stat apres {};
  ::stat("/dev/zero", &apres);
  EXPECT_EQ(apres.st_mode, zero.st_mode) << "the device a link led to is as it was";
}

// Notepad's "ANSI" with old Mac line ends: read as Windows-1252, said once in the log, and
// the run goes on with the values it holds. Accents typed in the client secret and the
// scrambler key reach the service and the SMTP server as their UTF-8.
TEST_F(OddSettingsFilesTest, ASettingsFileSavedAsWindows1252WithCrLineEndsIsReadAndSaidOnce) {
  const fs::path installation = inst.folder.datas() / "installation.ini";
  inst.fake.SetCredentials(inst.fake.ClientId(), "s\xC3\xA9" "cret \xE2\x82\xAC");
  InstallationSettings ansi = inst.settings;
  ansi.ScramblerKey = "Cl\xC3\xA9 \xE2\x82\xAC 7#pL2";
  SetInstallation(ansi);
  ansi.SmtpPasswordScrambled = encrypt(inst.smtp.options().password);
  ansi.ScramblerKey = "Cl\xE9 \x80 7#pL2";
  ansi.ClientSecret = "s\xE9" "cret \x80";
  inst.folder.WriteInstallation(ansi);
  inst.Seed(); // the terms' proof is scrambled with the key
  std::string texte = "; r\xE9glages de l'installation\r\n" + test::ReadFile(installation);
  std::string cr;
  for (std::size_t i = 0; i < texte.size(); ++i)
    if (!(texte[i] == '\r' && i + 1 < texte.size() && texte[i + 1] == '\n')) cr += texte[i] == '\n' ? '\r' : texte[i];
  ASSERT_EQ(cr.find('\n'), std::string::npos);
  std::ofstream(installation, std::ios::binary | std::ios::trunc) << cr;
  const long long from = inst.LastLogId();
  const ChildResult r = Run(Synchro());
  EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.err;
  EXPECT_EQ(r.err, "");
  int avis = 0;
  for (const test::AppLogLine& l : inst.Log(from))
    if (l.message == "datas/installation.ini lu comme Windows-1252 (ni UTF-8 ni UTF-16 avec sa marque) : "
                     "enregistrez-le en UTF-8") {
      ++avis;
      EXPECT_EQ(l.resultat, "INFO");
    }
  EXPECT_EQ(avis, 1);
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES"), 7);
  const auto mails = inst.smtp.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].login, inst.smtp.options().user);
  EXPECT_EQ(test::ReadFile(installation), cr) << "never rewritten";
}

} // namespace
} // namespace qv
