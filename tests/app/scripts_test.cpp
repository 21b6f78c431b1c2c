// The README's scripts, run in a copy of their folder with stand-ins for the build tools:
// what they pass on (the job count) and where their messages go.
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ChildResult;

// Runs copies of the setup, run and test scripts in a temporary folder where cmake, ctest and the
// built program are small shell scripts that echo their arguments. Script writes each of these,
// and Lancer starts a copied script with a chosen QUORVANE_JOBS. The tests then read the exit
// status and both output streams to see which job count was passed on and where messages went.
void Script(const fs::path& AFichier, const std::string& ACorps) {
  fs::create_directories(AFichier.parent_path());
  std::ofstream(AFichier, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << ACorps;
  ::chmod(AFichier.c_str(), 0755);
}

class ScriptsTest : public ::testing::Test {
protected:
  void SetUp() override {
    const fs::path sources = fs::path(QUORVANE_TEST_DATA).parent_path().parent_path();
    for (const char* s : {"setup", "run", "test"}) {
      fs::create_directories(racine.path() / "scripts");
      fs::copy_file(sources / "scripts" / s, racine.path() / "scripts" / s);
    }
    // Every package is there, the build folder is configured; the tools say what they were asked.
    Script(outils / "dpkg-query", "printf 'install ok installed'\n");
    Script(outils / "cmake", "echo \"cmake $*\"\n");
    Script(outils / "ctest", "echo \"ctest $*\"\n");
    Script(racine.path() / "build" / "quorvane", "echo \"programme $*\"\n");
    std::ofstream(racine.path() / "build" / "build.ninja");
  }
  ChildResult Lancer(const char* AScript, const std::vector<std::string>& AArgs,
                     const std::optional<std::string>& AJobs) {
    std::vector<std::string> args{(racine.path() / "scripts" / AScript).string()};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return test::RunChild("/bin/bash", args, 60000,
                          {{"PATH", outils.string() + ":/usr/bin:/bin"}, {"QUORVANE_JOBS", AJobs}});
  }
  test::TempProgramFolder racine;
  fs::path outils = racine.path() / "outils";
};

TEST_F(ScriptsTest, RunLeavesStandardOutputToTheProgramAndBuildsWithTheJobsAsked) {
  const ChildResult r = Lancer("run", {"--version"}, "3");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // An exact match: one line from the build on standard output would mix with what the program
  // prints, so cmake's echo is expected on the error stream.
  EXPECT_EQ(r.out, "programme --version\n");
  EXPECT_NE(r.err.find("cmake --build build --parallel 3\n"), std::string::npos) << r.err;
}

TEST_F(ScriptsTest, TestBuildsAndRunsTheTestsWithTheJobsAsked) {
  const ChildResult r = Lancer("test", {}, "2");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find("cmake --build build --parallel 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ctest --output-on-failure --parallel 2 --timeout 300\n"), std::string::npos) << r.out;
}

TEST_F(ScriptsTest, WithoutTheVariableEveryProcessorIsUsedAndANonNumberIsRefused) {
  const ChildResult nproc = test::RunChild("/usr/bin/nproc", {});
  const ChildResult r = Lancer("test", {}, std::nullopt);
  // nproc's output keeps its line end, so a count of 8 cannot match 80.
  EXPECT_NE(r.out.find("--parallel " + nproc.out), std::string::npos) << r.out;
  const ChildResult refus = Lancer("run", {"--version"}, "beaucoup");
  EXPECT_EQ(refus.exitStatus, 2);
  // Empty output shows that the refusal comes before the program is started.
  EXPECT_EQ(refus.out, "");
  EXPECT_NE(refus.err.find("QUORVANE_JOBS"), std::string::npos) << refus.err;
}

} // namespace
} // namespace qv
