#include "platform/ProgramFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

mode_t Mode(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

void Touch(const fs::path& p, mode_t mode) {
  std::ofstream(p) << "x";
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

TEST(PrivateRights, OnlyGroupAndOtherRightsGoAndNothingBehindALinkIsChanged) {
  qv::test::TempProgramFolder folder;
  const fs::path dir = folder.path();

  // The file a link leads to is someone else's business: it keeps its mode.
  const fs::path cible = dir / "cible";
  Touch(cible, 0644);
  fs::create_symlink(cible, dir / "lien");
  qv::TakeAwayOthersRights(dir / "lien");
  EXPECT_EQ(Mode(cible), mode_t(0644));

  const fs::path dossierCible = dir / "dossier_cible";
  fs::create_directory(dossierCible);
  ASSERT_EQ(::chmod(dossierCible.c_str(), 0755), 0);
  fs::create_directory_symlink(dossierCible, dir / "lien_dossier");
  qv::CreatePrivateFolder(dir / "lien_dossier");
  EXPECT_EQ(Mode(dossierCible), mode_t(0755));

  // A pipe is never opened, so it cannot hold the start.
  const fs::path tube = dir / "tube";
  ASSERT_EQ(::mkfifo(tube.c_str(), 0644), 0);
  qv::TakeAwayOthersRights(tube);
  EXPECT_EQ(Mode(tube), mode_t(0644));

  // The owner's own rights stay as he set them, also when he cannot read the file.
  const fs::path illisible = dir / "illisible";
  Touch(illisible, 0244);
  qv::MakePrivateFile(illisible);
  EXPECT_EQ(Mode(illisible), mode_t(0200));

  const fs::path lecture = dir / "lecture_seule";
  Touch(lecture, 0444);
  qv::MakePrivateFile(lecture);
  EXPECT_EQ(Mode(lecture), mode_t(0400));

  const fs::path dossier = dir / "dossier";
  fs::create_directory(dossier);
  ASSERT_EQ(::chmod(dossier.c_str(), 0555), 0);
  qv::CreatePrivateFolder(dossier);
  EXPECT_EQ(Mode(dossier), mode_t(0500));
  ::chmod(dossier.c_str(), 0700);

  qv::MakePrivateFile(dir / "absent"); // silent
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

} // namespace
