#pragma once
// Starts a program as a child process without any display (DISPLAY and WAYLAND_DISPLAY
// removed from its environment), its output captured to files, and waits for it with a bound.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::test {

struct ChildResult {
  bool exited = false;   // ended by exit
  int exitStatus = -1;   // 0..255 when exited
  bool signaled = false; // ended by a signal
  int signal = 0;
  bool timedOut = false; // killed after the bound
  std::string out, err;
};

class ChildProcess {
public:
  ChildProcess() = default;
  ~ChildProcess(); // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // AEnv: variables to set (a nullopt value removes the variable) over the parent's environment.
  void Start(const std::filesystem::path& AProgram, const std::vector<std::string>& AArgs,
             const std::map<std::string, std::optional<std::string>>& AEnv = {});
  pid_t Pid() const { return pid_; }
  bool Running();
  void Kill(int ASignal);
  // Waits at most ATimeoutMs, then kills the child with SIGKILL.
  ChildResult Wait(int ATimeoutMs = 120000);

private:
  pid_t pid_ = -1;
  std::filesystem::path outFile_, errFile_;
  std::optional<int> status_;
};

// Starts, waits and returns the outcome.
ChildResult RunChild(const std::filesystem::path& AProgram, const std::vector<std::string>& AArgs,
                     int ATimeoutMs = 120000, const std::map<std::string, std::optional<std::string>>& AEnv = {});

// Polls (every 20 ms, at most ATimeoutMs) until the predicate holds; returns its last value.
template <class Pred>
bool WaitUntil(Pred APred, int ATimeoutMs = 20000);

} // namespace qv::test

#include <chrono>
#include <thread>

template <class Pred>
bool qv::test::WaitUntil(Pred APred, int ATimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    if (APred()) return true;
    if (std::chrono::steady_clock::now() >= end) return APred();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
