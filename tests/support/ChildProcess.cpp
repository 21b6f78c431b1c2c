/*
 * Runs a program with its standard input empty and its two output streams sent to temporary files,
 * then turns the raw wait status into a ChildResult. Start must come first; Running and Wait then
 * share status_, which stays empty until the child has been reaped. Files rather than pipes hold
 * the output, so a child that writes a lot never blocks on a reader.
 */
#include "support/ChildProcess.h"

#include "support/TestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// mkstemp creates the file under a unique name, so parallel tests do not share outputs; only the
// name is kept, for the child to open.
fs::path TempOutput(const char* tag) {
  std::string tpl = (fs::temp_directory_path() / (std::string("quorvane-child-") + tag + "-XXXXXX")).string();
  const int fd = ::mkstemp(tpl.data());
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::close(fd);
  return tpl;
}

} // namespace

ChildProcess::~ChildProcess() {
  // A child not yet reaped is killed and waited for, so that neither a process nor a zombie
  // outlives the object.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  std::error_code ec;
  if (!outFile_.empty()) fs::remove(outFile_, ec);
  if (!errFile_.empty()) fs::remove(errFile_, ec);
}

void ChildProcess::Start(const fs::path& AProgram, const std::vector<std::string>& AArgs,
                         const std::map<std::string, std::optional<std::string>>& AEnv) {
  outFile_ = TempOutput("out");
  errFile_ = TempOutput("err");

  std::map<std::string, std::optional<std::string>> overrides = AEnv;
  // emplace leaves an existing key alone, so a caller that passes QT_QPA_PLATFORM keeps its value;
  // otherwise the variable is removed.
  overrides.emplace("DISPLAY", std::nullopt);
  overrides.emplace("WAYLAND_DISPLAY", std::nullopt);
  overrides.emplace("QT_QPA_PLATFORM", std::nullopt);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string name = kv.substr(0, kv.find('='));
    // Inherited entries that are overridden are left out here and added below if they have a
    // value, so no name appears twice.
    if (!overrides.count(name)) env.push_back(kv);
  }
  for (const auto& [name, value] : overrides)
    if (value) env.push_back(name + "=" + *value);

  std::vector<std::string> args;
  args.push_back(AProgram.string());
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  std::vector<char*> argv, envp;
  // Pointers are taken once the strings are all in place, as growing the vector could move them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_TRUNC, 0);
  const int rc = ::posix_spawn(&pid_, AProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // With no child, pid_ must not be positive, or the destructor would signal some other process.
    pid_ = -1;
    throw std::runtime_error("posix_spawn " + AProgram.string());
  }
  status_.reset();
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  const pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // waitpid can report an ended child just once, so its status is kept for Wait and for later
    // calls.
    status_ = st;
    return false;
  }
  return true;
}

void ChildProcess::Kill(int ASignal) {
  // Once reaped, the pid may belong to another process, hence the check on status_.
  if (pid_ > 0 && !status_) ::kill(pid_, ASignal);
}

ChildResult ChildProcess::Wait(int ATimeoutMs) {
  ChildResult r;
  if (pid_ <= 0) return r;
  // The poll reaps the child as soon as it ends. After a timeout it is killed and reaped here, so
  // status_ is set on both paths; a child that ends just before the kill can show both timedOut
  // and exited.
  if (!WaitUntil([this] { return !Running(); }, ATimeoutMs)) {
    r.timedOut = true;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = st;
  }
  const int st = *status_;
  r.exited = WIFEXITED(st);
  r.exitStatus = r.exited ? WEXITSTATUS(st) : -1;
  r.signaled = WIFSIGNALED(st);
  r.signal = r.signaled ? WTERMSIG(st) : 0;
  r.out = ReadFile(outFile_);
  r.err = ReadFile(errFile_);
  return r;
}

ChildResult RunChild(const fs::path& AProgram, const std::vector<std::string>& AArgs, int ATimeoutMs,
                     const std::map<std::string, std::optional<std::string>>& AEnv) {
  ChildProcess child;
  child.Start(AProgram, AArgs, AEnv);
  return child.Wait(ATimeoutMs);
}

} // namespace qv::test
