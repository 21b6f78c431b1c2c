#include "platform/IniFile.h"
#include "platform/InstallationSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& AFile, const std::string& AContent) {
  std::ofstream(AFile, std::ios::binary | std::ios::trunc) << AContent;
}

// An editor's UTF-8 byte-order mark belongs to no line: the first section keeps its values.
TEST(IniFile, AByteOrderMarkBeforeTheFirstSectionIsSkipped) {
  test::TempProgramFolder folder;
  fs::create_directories(folder.datas());
  const fs::path file = folder.datas() / "installation.ini";
  const std::string body = "[Service]\r\nApiBaseUrl=http://127.0.0.1:18799\r\nClientId=abc\r\n"
                           "[SMTP]\r\nSMTP_FIXE_HOST=smtp.local\r\n";
  for (const std::string& bom : {std::string(), std::string("\xEF\xBB\xBF")}) {
    SCOPED_TRACE(bom.empty() ? "sans marque" : "avec marque");
    Write(file, bom + body);
    const InstallationSettings s = LoadInstallationSettings(folder.datas());
    EXPECT_EQ(s.ApiBaseUrl, "http://127.0.0.1:18799");
    EXPECT_EQ(s.ClientId, "abc");
    EXPECT_EQ(s.SmtpHost, "smtp.local");

    // Saved again, the file starts with its section and reads the same.
    IniFile ini;
    ASSERT_TRUE(ini.Load(file));
    ASSERT_TRUE(ini.Save(file));
    EXPECT_EQ(test::ReadFile(file).rfind("[Service]\r\n", 0), 0u);
    EXPECT_EQ(LoadInstallationSettings(folder.datas()).ClientId, "abc");
  }
}

// A file that cannot be read as settings is named with its line or its reason, never read
// as empty settings (which would pass for a first use).
TEST(InstallationSettings, ABrokenFileIsRefusedWithItsLineOrReason) {
  test::TempProgramFolder folder;
  fs::create_directories(folder.datas());
  const fs::path file = folder.datas() / "installation.ini";
  const std::string ok = "[Service]\r\nClientSecret=s3cret-value\r\n[SMTP]\r\nSMTP_FIXE_HOST=smtp.local\r\n";
  struct Cas {
    std::string contenu, motif;
  };
  const Cas cas[] = {
      {"", "fichier vide"},
      {" \r\n\r\n", "fichier vide"},
      {"; rien que des commentaires\r\n", "aucune des sections [Service], [SMTP], [Programme]"},
      {ok + "ClientSecret s3cret-value\r\n", "ligne 5 : ni une section [...] ni une ligne cle=valeur"},
      {ok + "=valeur\r\n", "ligne 5 : ni une section [...] ni une ligne cle=valeur"},
      {std::string("[Service]\r\nA=\0\x01\x02", 15), "ligne 2 : caractere de controle (fichier binaire ou UTF-16 sans marque ?)"},
      {ok + "SMTP_FIXE_PORT=-25\r\n", "SMTP_FIXE_PORT de [SMTP] doit etre un nombre de 1 a 65535"},
      {ok + "SMTP_FIXE_PORT=587x\r\n", "SMTP_FIXE_PORT de [SMTP] doit etre un nombre de 1 a 65535"},
      {ok + "SMTP_FIXE_PORT=0000000000587\r\n", "SMTP_FIXE_PORT de [SMTP] doit etre un nombre de 1 a 65535"},
      {"\xFF\xFE[\0", "fichier UTF-16 tronque (nombre d'octets impair)"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.motif);
    Write(file, c.contenu);
    try {
      LoadInstallationSettings(folder.datas());
      ADD_FAILURE() << "accepted";
    } catch (const TErreurInstallation& e) {
      EXPECT_EQ(std::string(e.what()), "datas/installation.ini illisible : " + c.motif);
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
    }
  }
  // Ports in range are read; an empty one keeps the default.
  for (const auto& [valeur, port] : std::vector<std::pair<std::string, int>>{{"1", 1}, {"65535", 65535}, {"", 587}}) {
    Write(file, ok + "SMTP_FIXE_PORT=" + valeur + "\r\n");
    EXPECT_EQ(LoadInstallationSettings(folder.datas()).SmtpPort, port) << valeur;
  }
}

} // namespace
} // namespace qv
