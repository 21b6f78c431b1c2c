/*
 * Checks the lock file that lets one holder at a time run on a machine. Create opens the file,
 * TryAcquire tries to take the lock, and Release, Close or the destructor gives it back. The
 * file's text carries the second half of the state: the holder's pid while the lock is held,
 * nothing after a proper release. A lock that is free while text remains therefore means that the
 * last holder died.
 */
#include "platform/MachineLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

// Each test gets a new fixture and so a folder and lock file of its own, which keeps the tests
// from blocking one another or a real lock.
class MachineLockTest : public ::testing::Test {
protected:
  test::TempProgramFolder folder;
  fs::path file = folder.path() / "quorvane.lock";
};

TEST_F(MachineLockTest, SecondHolderIsBusyUntilTheFirstReleasesAndTheFileHoldsThePidMeanwhile) {
  std::string err;
  MachineLock first, second;
  ASSERT_TRUE(first.Create(file, err)) << err;
  // Create only opens the file, so it succeeds for both objects; the conflict shows at TryAcquire,
  // even within one process.
  ASSERT_TRUE(second.Create(file, err)) << err;
  EXPECT_EQ(first.TryAcquire(err), TMachineLockResult::Acquired);
  EXPECT_EQ(ReadFile(file), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(second.TryAcquire(err), TMachineLockResult::Busy);
  EXPECT_FALSE(second.IsHeld());

  first.Release();
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_EQ(second.TryAcquire(err), TMachineLockResult::Acquired);
  {
    // A loser that goes out of scope must not disturb the holder: second still has the lock
    // afterwards, and it is its Close that frees it for fourth.
    MachineLock third;
    ASSERT_TRUE(third.Create(file, err));
    EXPECT_EQ(third.TryAcquire(err), TMachineLockResult::Busy);
  }
  second.Close();
  MachineLock fourth;
  ASSERT_TRUE(fourth.Create(file, err));
  EXPECT_EQ(fourth.TryAcquire(err), TMachineLockResult::Acquired);
}

TEST_F(MachineLockTest, TheDestructorReleasesTheLock) {
  std::string err;
  {
    MachineLock held;
    ASSERT_TRUE(held.Create(file, err));
    ASSERT_EQ(held.TryAcquire(err), TMachineLockResult::Acquired);
  }
  EXPECT_EQ(ReadFile(file), "");
  MachineLock next;
  ASSERT_TRUE(next.Create(file, err));
  EXPECT_EQ(next.TryAcquire(err), TMachineLockResult::Acquired);
}

TEST_F(MachineLockTest, AHolderKilledWithoutReleasingLeavesTheAbandonedCase) {
  std::string err;
  {
    // Leaves an empty, unlocked file behind, since the child opens it without O_CREAT.
    MachineLock created;
    ASSERT_TRUE(created.Create(file, err));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls here: take the lock as a holder does, then die.
    const int fd = ::open(file.c_str(), O_RDWR);
    // Exit codes 3 and 4 mark a failed preparation. They make WIFSIGNALED false in the parent, so
    // such a failure is not mistaken for the kill.
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(3);
    if (::write(fd, "4242\n", 5) != 5) ::_exit(4);
    ::raise(SIGKILL);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  MachineLock next;
  ASSERT_TRUE(next.Create(file, err));
  // The kernel dropped the lock when the child died, but its text 4242 stayed. Abandoned still
  // means that the lock is now held, as the new pid in the file shows, and after a proper Release
  // the next holder gets plain Acquired.
  EXPECT_EQ(next.TryAcquire(err), TMachineLockResult::Abandoned);
  EXPECT_EQ(ReadFile(file), std::to_string(::getpid()) + "\n");
  next.Release();
  MachineLock after;
  ASSERT_TRUE(after.Create(file, err));
  EXPECT_EQ(after.TryAcquire(err), TMachineLockResult::Acquired);
}

TEST_F(MachineLockTest, ALinkOrAnythingOtherThanARegularFileIsRefused) {
  const fs::path target = folder.path() / "target";
  std::ofstream(target) << "";
  const fs::path link = folder.path() / "link.lock";
  fs::create_symlink(target, link);
  const fs::path fifo = folder.path() / "fifo.lock";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path dir = folder.path() / "dir.lock";
  fs::create_directory(dir);

  // Said in French, the system's text after.
  struct Case {
    fs::path path;
    std::string text;
  };
  const Case cases[] = {
      {link, "lien symbolique refusé (" + std::string(std::strerror(ELOOP)) + ") : " + link.string()},
      {fifo, "le fichier de verrou n'est pas un fichier ordinaire : " + fifo.string()},
      {dir, "le chemin désigne un dossier (" + std::string(std::strerror(EISDIR)) + ") : " + dir.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    MachineLock lock;
    std::string err;
    EXPECT_FALSE(lock.Create(c.path, err));
    EXPECT_EQ(err, c.text);
    EXPECT_FALSE(lock.IsCreated());
    // After a failed Create there is no open file, so TryAcquire reports an error and replaces the
    // message with its own.
    EXPECT_EQ(lock.TryAcquire(err), TMachineLockResult::Error);
    EXPECT_EQ(err, "fichier de verrou non ouvert (" + std::string(std::strerror(EBADF)) + ")");
  }
}

TEST_F(MachineLockTest, TheEnvironmentNamesTheFileAndANewFileIsSharedByEveryUser) {
  ::setenv("QUORVANE_LOCK_FILE", file.c_str(), 1);
  EXPECT_EQ(MachineLock::DefaultPath(), file);
  MachineLock lock;
  std::string err;
  ASSERT_TRUE(lock.Create(err)) << err;
  EXPECT_EQ(lock.Path(), file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // A usual umask of 022 would reduce 0666 to 0644, so the mode given at opening is not enough for
  // other users to open the file for writing.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ::unsetenv("QUORVANE_LOCK_FILE");
  EXPECT_EQ(MachineLock::DefaultPath().filename(), "Quorvane_Synchronisation_V1.lock");
}

} // namespace
} // namespace qv
