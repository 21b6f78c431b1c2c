// Settings files as a careless or hostile folder holds them: FIFOs, devices, huge sparse files,
// folders and links in their place, texts of every editor; and the program's own writes.
#include "platform/IniFile.h"
#include "platform/InstallationSettings.h"
#include "platform/SettingsFile.h"
#include "platform/WholeFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void Write(const fs::path& AFile, const std::string& AContent) {
  std::ofstream(AFile, std::ios::binary | std::ios::trunc) << AContent;
}

mode_t Mode(const fs::path& AFile) {
  struct stat st {};
  ::lstat(AFile.c_str(), &st);
  return st.st_mode;
}

// Something standing in a settings file's place, and the refusal it gets.
struct OddFile {
  std::string nom;
  std::function<bool(const fs::path&)> make; // false: the machine cannot make it here
  std::string motif;
};

std::vector<OddFile> OddFiles() {
  const std::string pasOrdinaire = "ce n'est pas un fichier ordinaire (tube, peripherique ou socket)";
  const std::string tropGrand = "fichier trop grand (plus de 1 Mo)";
  const std::string sansFichier = "lien symbolique qui ne mene a aucun fichier";
  return {
      {"FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, pasOrdinaire},
      {"lien vers /dev/zero", [](const fs::path& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }, pasOrdinaire},
      {"lien vers /dev/null", [](const fs::path& p) { return ::symlink("/dev/null", p.c_str()) == 0; }, pasOrdinaire},
      {"fichier creux de 3 Go",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         const bool ok = fd >= 0 && ::ftruncate(fd, 3LL << 30) == 0;
         if (fd >= 0) ::close(fd);
         return ok;
       },
       tropGrand},
      {"1 Mo et un octet",
       [](const fs::path& p) {
         Write(p, "[Service]\r\n" + std::string(kTailleMaxReglages, ';'));
         return true;
       },
       tropGrand},
      {"dossier", [](const fs::path& p) { return fs::create_directory(p); }, "un dossier est a la place du fichier"},
      {"lien qui ne mene nulle part",
       [](const fs::path& p) { return ::symlink((p.parent_path() / "absent.ini").c_str(), p.c_str()) == 0; },
       sansFichier},
      {"lien qui tourne en rond", [](const fs::path& p) { return ::symlink(p.filename().c_str(), p.c_str()) == 0; },
       sansFichier},
      {"sans droit de lecture",
       [](const fs::path& p) {
         Write(p, "[Service]\r\n");
         ::chmod(p.c_str(), 0);
         // Root reads whatever the mode: the case only holds for another user.
         return ::geteuid() != 0;
       },
       "lecture du fichier impossible"},
  };
}

// Each is refused at once, naming the file, and left as it was: installation.ini through its
// loader, Quorvane.ini through the reader, IniFile::Load returns false.
TEST(SettingsFile, OddFilesAndLinksAreRefusedAtOnceNamingTheFile) {
  const mode_t zero = Mode("/dev/zero"), nul = Mode("/dev/null");
  test::TempProgramFolder folder;
  fs::create_directories(folder.datas());
  for (const OddFile& c : OddFiles()) {
    for (const std::string nom : {"installation.ini", "Quorvane.ini"}) {
      SCOPED_TRACE(c.nom + " / " + nom);
      const fs::path file = folder.datas() / nom;
      fs::remove_all(file);
      if (!c.make(file)) {
        fs::remove_all(file);
        std::cout << "[ cas omis ] " << c.nom << " : impossible ici\n";
        continue;
      }
      const mode_t avant = Mode(file);
      const auto debut = Clock::now();
      try {
        if (nom == "installation.ini")
          LoadInstallationSettings(folder.datas());
        else
          ReadSettingsFile(file);
        ADD_FAILURE() << "accepted";
      } catch (const TErreurReglages& e) {
        EXPECT_EQ(std::string(e.what()), "datas/" + nom + " illisible : " + c.motif);
      }
      IniFile ini;
      EXPECT_FALSE(ini.Load(file));
      EXPECT_LT(Clock::now() - debut, std::chrono::seconds(5));
      EXPECT_EQ(Mode(file), avant);
      fs::remove_all(file); // never a chmod here: it would reach a link's device
    }
  }
  // Nothing of it was taken for a missing file: no template copy took its place.
  EXPECT_FALSE(fs::exists(folder.datas() / "installation.ini"));
  // The devices the links led to are as they were.
  EXPECT_EQ(Mode("/dev/zero"), zero);
  EXPECT_EQ(Mode("/dev/null"), nul);
}

// A link to a regular file is read: an administrator may keep the settings elsewhere.
TEST(SettingsFile, ALinkToARegularFileIsReadThroughAndKeptOnSave) {
  test::TempProgramFolder folder;
  fs::create_directories(folder.datas());
  const fs::path reel = folder.path() / "ailleurs.ini";
  Write(reel, "[Service]\r\nClientId=abc\r\n");
  ASSERT_EQ(::symlink(reel.c_str(), (folder.datas() / "installation.ini").c_str()), 0);
  EXPECT_EQ(LoadInstallationSettings(folder.datas()).ClientId, "abc");

  IniFile ini;
  ASSERT_TRUE(ini.Load(folder.datas() / "installation.ini"));
  ini.Write("Service", "ClientId", "def");
  ASSERT_TRUE(ini.Save(folder.datas() / "installation.ini"));
  EXPECT_TRUE(fs::is_symlink(folder.datas() / "installation.ini"));
  EXPECT_EQ(test::ReadFile(reel), "[Service]\r\nClientId=def\r\n");
}

// Every editor's text reads as the same UTF-8 settings: line ends of any system, Windows-1252
// ("ANSI") as Notepad writes it, UTF-16 with its mark; what cannot be text is refused by line.
TEST(SettingsFile, TextsOfEveryEditorReadAsUtf8) {
  test::TempProgramFolder folder;
  fs::create_directories(folder.datas());
  const fs::path file = folder.datas() / "installation.ini";
  const auto utf16 = [](const std::string& AAscii, bool ALe) {
    std::string s = ALe ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : AAscii) s += ALe ? std::string{c, '\0'} : std::string{'\0', c};
    return s;
  };
  struct Cas {
    std::string nom, octets, client;
    bool windows1252;
  };
  const Cas cas[] = {
      {"CR LF", "[Service]\r\nClientId=abc\r\nClientSecret=x\r\n", "abc", false},
      {"LF", "[Service]\nClientId=abc\nClientSecret=x\n", "abc", false},
      {"CR", "[Service]\rClientId=abc\rClientSecret=x\r", "abc", false},
      {"melange", "[Service]\rClientId=abc\r\n\nClientSecret=x\n", "abc", false},
      {"UTF-8", "[Service]\r\nClientId=caf\xC3\xA9\r\n", "caf\xC3\xA9", false},
      {"UTF-8 avec marque", "\xEF\xBB\xBF[Service]\r\nClientId=caf\xC3\xA9\r\n", "caf\xC3\xA9", false},
      {"Windows-1252", "; r\xE9glages\r\n[Service]\r\nClientId=caf\xE9 \x80\r\n", "caf\xC3\xA9 \xE2\x82\xAC", true},
      {"Windows-1252 en CR", "[Service]\rClientId=\xC9t\xE9\r", "\xC3\x89t\xC3\xA9", true},
      {"UTF-16 LE", utf16("[Service]\r\nClientId=abc\r\n", true), "abc", false},
      {"UTF-16 BE", utf16("[Service]\rClientId=abc\r", false), "abc", false},
      {"UTF-16 LE, accents", utf16("[Service]\r\nClientId=caf", true) + std::string("\xE9\0 \0\xAC\x20", 6) +
                                 std::string("\x3D\xD8\x00\xDE", 4) + std::string("\r\0\n\0", 4),
       "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80", false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    Write(file, c.octets);
    std::vector<std::string> avis;
    const InstallationSettings s = LoadInstallationSettings(folder.datas(), &avis);
    EXPECT_EQ(s.ClientId, c.client);
    EXPECT_EQ(avis, c.windows1252 ? std::vector<std::string>{"datas/installation.ini lu comme Windows-1252 (ni UTF-8 "
                                                             "ni UTF-16 avec sa marque) : enregistrez-le en UTF-8"}
                                  : std::vector<std::string>{});
  }

  const Cas refus[] = {
      {"octet absent de Windows-1252", "[Service]\r\nClientId=caf\xE9\r\nClientSecret=\x81\r\n",
       "ligne 3 : ni UTF-8 ni Windows-1252 (enregistrez le fichier en UTF-8)", false},
      {"binaire", "[Service]\r\nA=\x01\x81\r\nB=\x81",
       "ligne 2 : caractere de controle (fichier binaire ou UTF-16 sans marque ?)", false},
      {"UTF-16 sans marque", utf16("[Service]\r\nClientId=abc\r\n", true).substr(2),
       "ligne 1 : caractere de controle (fichier binaire ou UTF-16 sans marque ?)", false},
      {"UTF-16 sans marque, accents", utf16("[Service]\r\nClientId=\xE9t\xE9\r\n", true).substr(2),
       "ligne 1 : caractere de controle (fichier binaire ou UTF-16 sans marque ?)", false},
      {"ligne fautive en CR", "[Service]\rClientId=abc\rpas une cle\r", "ligne 3 : ni une section [...] ni une ligne cle=valeur", false},
      {"UTF-16 tronque", std::string("\xFE\xFF\0[\0", 5), "fichier UTF-16 tronque (nombre d'octets impair)", false},
  };
  for (const Cas& c : refus) {
    SCOPED_TRACE(c.nom);
    Write(file, c.octets);
    try {
      LoadInstallationSettings(folder.datas());
      ADD_FAILURE() << "accepted";
    } catch (const TErreurInstallation& e) {
      EXPECT_EQ(std::string(e.what()), "datas/installation.ini illisible : " + c.client);
    }
  }
}

// The program's own files are replaced whole (0600 whatever the umask) and leave no temporary
// file; a creation never replaces what stands in the place, not even a dangling link.
TEST(WholeFile, AFileIsReplacedWholeAndACreationNeverReplaces) {
  test::TempProgramFolder folder;
  fs::create_directories(folder.datas());
  const fs::path file = folder.datas() / "Quorvane.ini";
  const mode_t umaskAvant = ::umask(0);
  EXPECT_TRUE(WriteFileWhole(file, "un"));
  Write(file, "ancien");
  ::chmod(file.c_str(), 0644);
  EXPECT_TRUE(WriteFileWhole(file, "deux"));
  ::umask(umaskAvant);
  EXPECT_EQ(test::ReadFile(file), "deux");
  EXPECT_EQ(Mode(file) & 07777, 0600u);
  EXPECT_FALSE(WriteFileWhole(folder.path() / "absent" / "x.ini", "trois"));

  const fs::path neuf = folder.datas() / "installation.ini";
  EXPECT_EQ(CreateFileWhole(neuf, "modele"), TCreation::Created);
  EXPECT_EQ(Mode(neuf) & 07777, 0600u);
  EXPECT_EQ(CreateFileWhole(neuf, "autre"), TCreation::AlreadyThere);
  EXPECT_EQ(test::ReadFile(neuf), "modele");
  const fs::path lien = folder.datas() / "lien.ini";
  ASSERT_EQ(::symlink("absent.ini", lien.c_str()), 0);
  EXPECT_EQ(CreateFileWhole(lien, "autre"), TCreation::AlreadyThere);
  EXPECT_TRUE(fs::is_symlink(lien));
  EXPECT_EQ(CreateFileWhole(folder.path() / "absent" / "x.ini", "x"), TCreation::Failed);

  std::vector<std::string> noms;
  for (const auto& e : fs::directory_iterator(folder.datas())) noms.push_back(e.path().filename().string());
  std::sort(noms.begin(), noms.end());
  EXPECT_EQ(noms, (std::vector<std::string>{"Quorvane.ini", "installation.ini", "lien.ini"}));
}

// A root run (a scheduler's) follows a link another user left in datas/ only to that user's own
// file, never into a file of root's; a file it replaces stays its owner's.
TEST(WholeFile, ALinkOfAnotherUserLeadsOnlyToThatUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a link to another user";
  test::TempProgramFolder folder;
  fs::create_directories(folder.datas());
  const fs::path aRoot = folder.path() / "systeme.conf", aLui = folder.path() / "sien.ini";
  Write(aRoot, "systeme");
  Write(aLui, "sien");
  // Regular files and links of the test's own folder only: lchown never reaches a target.
  ASSERT_EQ(::chown(aLui.c_str(), 65534, 65534), 0);
  const fs::path lien = folder.datas() / "Quorvane.ini";
  ASSERT_EQ(::symlink(aRoot.c_str(), lien.c_str()), 0);
  ASSERT_EQ(::lchown(lien.c_str(), 65534, 65534), 0);
  const mode_t avant = Mode(aRoot);
  EXPECT_FALSE(WriteFileWhole(lien, "[APPLICATION]\r\n"));
  EXPECT_EQ(test::ReadFile(aRoot), "systeme");
  EXPECT_EQ(Mode(aRoot), avant);

  fs::remove(lien);
  ASSERT_EQ(::symlink(aLui.c_str(), lien.c_str()), 0);
  ASSERT_EQ(::lchown(lien.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(WriteFileWhole(lien, "[APPLICATION]\r\n"));
  EXPECT_EQ(test::ReadFile(aLui), "[APPLICATION]\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(aLui.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

// The template is copied only into an empty place, whole, and read at once.
TEST(InstallationSettings, TheTemplateIsCopiedOnlyWhenNothingStandsInThePlace) {
  test::TempProgramFolder folder;
  fs::create_directories(folder.datas());
  fs::create_directories(folder.path() / "resources");
  Write(folder.path() / "resources" / "installation.ini", "[Service]\nClientId=modele\n");
  EXPECT_EQ(LoadInstallationSettings(folder.datas()).ClientId, "modele");
  EXPECT_EQ(Mode(folder.datas() / "installation.ini") & 07777, 0600u);
  Write(folder.datas() / "installation.ini", "[Service]\nClientId=mien\n");
  EXPECT_EQ(LoadInstallationSettings(folder.datas()).ClientId, "mien");
}

} // namespace
} // namespace qv
