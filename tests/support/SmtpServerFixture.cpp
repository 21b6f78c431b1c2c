/*
 * Starts a Python SMTP server as a child process, hands out settings that point at it, and reads
 * the mails it stores as file pairs in a temporary folder. The constructor returns only once the
 * server has announced its port on its standard output, so a built fixture can be used at once.
 * The parent holds the write end of the child's standard input for as long as the server is
 * needed; Stop closes it, waits for the exit and deletes the folder. A second, smaller class
 * offers a port that accepts connections and stays mute.
 */
#include "support/SmtpServerFixture.h"

#include "store/Utoolscrypt.h"
#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qv::test {

namespace fs = std::filesystem;

namespace {

// parent_path drops the last component, so "tests/data" gives "tests"; with a trailing slash it
// would drop only the slash.
fs::path TestsFolder() { return fs::path(QUORVANE_TEST_DATA).parent_path(); }

// Environment of the child: Debian's interpreter must not see another Python's paths.
std::vector<std::string> ChildEnvironment(const std::string& password) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string v = *e;
    // rfind from position 0 tests for a prefix, so PYTHONPATH, PYTHONHOME and the like are all
    // left out.
    if (v.rfind("PYTHON", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("QUORVANE_SMTP_TEST_PASSWORD=" + password);
  return env;
}

ReceivedMail ParseMail(const fs::path& jsonFile) {
  // Keys absent from the JSON fall back to empty values, but text that is not JSON, such as an
  // empty file, throws.
  const nlohmann::json j = nlohmann::json::parse(ReadFile(jsonFile));
  ReceivedMail m;
  m.mail_from = j.value("mail_from", "");
  m.rcpt_tos = j.value("rcpt_tos", std::vector<std::string>{});
  m.login = j.value("login", "");
  m.tls = j.value("tls", false);
  m.header_names = j.value("header_names", std::vector<std::string>{});
  m.subject = j.value("subject", "");
  m.from = j.value("from", "");
  m.to = j.value("to", "");
  m.body = j.value("body", "");
  // A mailbox is a pair, name first and address second; at() throws if one is missing.
  for (const auto& b : j.value("from_mailboxes", nlohmann::json::array()))
    m.from_mailboxes.emplace_back(b.at(0).get<std::string>(), b.at(1).get<std::string>());
  for (const auto& b : j.value("to_mailboxes", nlohmann::json::array()))
    m.to_mailboxes.emplace_back(b.at(0).get<std::string>(), b.at(1).get<std::string>());
  for (const auto& a : j.value("attachments", nlohmann::json::array())) {
    const std::string b64 = a.value("data_b64", "");
    m.attachments.push_back({a.value("filename", ""), a.value("content_type", ""),
                             QByteArray::fromBase64(QByteArray::fromStdString(b64)).toStdString()});
  }
  // The raw message sits beside the JSON under the same stem: "x.json" goes with "x.eml".
  fs::path eml = jsonFile;
  eml.replace_extension(".eml");
  m.raw = ReadFile(eml);
  return m;
}

} // namespace

fs::path TestCaFile() { return fs::path(QUORVANE_TEST_DATA) / "loopback-ca.pem"; }

SmtpServerFixture::SmtpServerFixture(Options options) : options_(std::move(options)) {
  std::string tpl = (fs::temp_directory_path() / "quorvane-smtp-XXXXXX").string();
  if (!::mkdtemp(tpl.data())) throw std::runtime_error("mkdtemp");
  folder_ = tpl;

  int in[2], out[2];
  // Close-on-exec keeps these descriptors out of other programs the test starts. If one of them
  // inherited the write end of the server's input, closing ours would no longer give the server
  // its end of file. The dup2 copies below do not carry the flag, so the server keeps its own
  // ends.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe");
  }
  const std::string log = (folder_ / "server.log").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> args = {"/usr/bin/python3", (TestsFolder() / "support" / "smtp_server.py").string(),
                                   "--folder", folder_.string(), "--user", options_.user};
  if (options_.tls) {
    args.insert(args.end(), {"--cert", (fs::path(QUORVANE_TEST_DATA) / "loopback-cert.pem").string(), "--key",
                             (fs::path(QUORVANE_TEST_DATA) / "loopback-key.pem").string()});
  } else {
    args.push_back("--no-tls");
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The strings must outlive the spawn call, as envp only points into them.
  std::vector<std::string> env = ChildEnvironment(options_.password);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The child has its copies, so the parent closes its own in[0] and out[1]. With out[1] still
  // open here, the read below would never see end of file if the server died before giving its
  // port.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    pid_ = -1;
    throw std::runtime_error(std::string("cannot start /usr/bin/python3: ") + std::strerror(rc));
  }
  stdinFd_ = in[1];

  // Wait, bounded, for the "PORT n" line.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The line may come in pieces, so reading goes on until a newline. Each poll lasts at most 200
  // ms so that the deadline is checked again; end of file or a read error ends the wait early.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, std::size_t(n));
  }
  ::close(out[0]);
  // "PORT 40123" gives 40123, the digits starting at offset 5. Any other text leaves port_ at 0,
  // which counts as a failed start.
  if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  if (port_ <= 0) {
    // The log has to be read before Stop, which deletes the folder holding it. Stop is called by
    // hand because the destructor does not run when the constructor throws.
    const std::string why = ReadFile(log);
    Stop();
    throw std::runtime_error("SMTP test server did not start: " + why);
  }
}

SmtpServerFixture::~SmtpServerFixture() { Stop(); }

void SmtpServerFixture::Stop() {
  // Closing the input comes first, as the server's end of file; it then has 100 rounds of 50 ms,
  // about 5 seconds, to leave before it is killed. Each part resets its member, so a second call
  // does nothing.
  if (stdinFd_ >= 0) {
    ::close(stdinFd_);
    stdinFd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    bool done = false;
    for (int i = 0; i < 100 && !done; ++i) {
      done = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!done) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
  }
}

InstallationSettings SmtpServerFixture::Settings(InstallationSettings base) const {
  base.SmtpHost = "127.0.0.1";
  base.SmtpPort = port_;
  base.SmtpUser = options_.user;
  base.SmtpFrom = options_.user;
  // The client needs the test authority to accept the server's certificate, which no system store
  // would vouch for.
  base.SmtpCaFile = TestCaFile().string();
  // The scrambler reads its key from the settings in force.
  const InstallationSettings saved = Installation();
  SetInstallation(base);
  base.SmtpPasswordScrambled = encrypt(options_.password);
  // The caller's settings go back in force, so this call only computes a result; using it is left
  // to the caller.
  SetInstallation(saved);
  return base;
}

std::vector<ReceivedMail> SmtpServerFixture::Messages() const {
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code, a folder that is gone gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(folder_, ec))
    if (e.path().extension() == ".json") files.push_back(e.path());
  // Directory order is unspecified, so arrival order rests on the server's file names sorting that
  // way.
  std::sort(files.begin(), files.end());
  std::vector<ReceivedMail> out;
  for (const fs::path& f : files) out.push_back(ParseMail(f));
  return out;
}

std::vector<ReceivedMail> SmtpServerFixture::WaitForMessages(std::size_t n, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::vector<ReceivedMail> m = Messages();
    // On timeout the list may be shorter than n, so the caller has to check its size; it may also
    // be longer.
    if (m.size() >= n || std::chrono::steady_clock::now() >= deadline) return m;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SilentTcpServer::SilentTcpServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one, and getsockname then writes the chosen port back
  // into the address, from which it is read below.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  // Listening without ever accepting: the system completes the handshake, nobody speaks.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd_);
    // The descriptor is closed before the throw, since no destructor will run for a half-built
    // object.
    throw std::runtime_error("silent server");
  }
  port_ = ntohs(a.sin_port);
}

SilentTcpServer::~SilentTcpServer() {
  if (fd_ >= 0) ::close(fd_);
}

} // namespace qv::test
