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

} // namespace
} // namespace qv
