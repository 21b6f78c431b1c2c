#pragma once
// The machine-wide lock that keeps two synchronisations or command-line exports from
// running at once across every instance of the program: an exclusive flock on one file
// shared by all users. The holder writes its pid in the file and empties it on release,
// so a non-empty file found on acquiring means the last holder died with the lock.
#include <filesystem>
#include <string>

namespace qv {

enum class TMachineLockResult {
  Acquired,  // the lock was free
  Abandoned, // the lock was free but its last holder ended without releasing it
  Busy,      // another process holds it
  Error,     // the lock could not be tried
};

class MachineLock {
public:
  MachineLock() = default;
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

  // The lock file: QUORVANE_LOCK_FILE when set, otherwise in /run/lock, or in the system
  // temp folder when /run/lock is not usable.
  static std::filesystem::path DefaultPath();

  // Opens (creating when missing) the lock file; false with the system's error text.
  // A symbolic link or anything other than a regular file is refused.
  bool Create(std::string& AErreur);
  bool Create(const std::filesystem::path& APath, std::string& AErreur);
  bool IsCreated() const { return FFd >= 0; }

  // Tries the lock once, without waiting. On Error, AErreur holds the system's text.
  TMachineLockResult TryAcquire(std::string& AErreur);
  bool IsHeld() const { return FHeld; }

  // Empties the file and releases the lock when held; the file stays open.
  void Release();
  // Release, then close the file.
  void Close();

  const std::filesystem::path& Path() const { return FPath; }

private:
  int FFd = -1;
  bool FHeld = false;
  bool FWritable = false;
  std::filesystem::path FPath;
};

} // namespace qv
