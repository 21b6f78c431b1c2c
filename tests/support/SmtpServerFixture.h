#pragma once
// A real SMTP server on loopback for the mail tests: Debian's aiosmtpd under
// /usr/bin/python3, STARTTLS on the test certificate and a required login, every
// received message captured to a folder the test reads.
#include "platform/InstallationSettings.h"

#include <filesystem>
#include <string>
#include <utility>
#include <sys/types.h>
#include <vector>

namespace qv::test {

struct ReceivedMail {
  std::string mail_from;              // envelope
  std::vector<std::string> rcpt_tos;  // envelope
  std::string login;                  // account that authenticated
  bool tls = false;                   // the session had switched to TLS
  std::vector<std::string> header_names;
  std::string subject, from, to;      // decoded (RFC 2047)
  // Parsed mailboxes: display name (decoded) and address.
  std::vector<std::pair<std::string, std::string>> from_mailboxes, to_mailboxes;
  std::string body;                   // decoded text part, line ends as sent
  struct Attachment {
    std::string filename, content_type, data;
  };
  std::vector<Attachment> attachments;
  std::string raw;                    // the message as received
};

// The test certificate authority that signed loopback-cert.pem (127.0.0.1, localhost).
std::filesystem::path TestCaFile();

class SmtpServerFixture {
public:
  struct Options {
    bool tls = true;
    std::string user = "robot@quorvane.test";
    std::string password = "Mot-de-passe SMTP 1";
  };
  SmtpServerFixture() : SmtpServerFixture(Options{}) {}
  explicit SmtpServerFixture(Options options);
  ~SmtpServerFixture();
  SmtpServerFixture(const SmtpServerFixture&) = delete;
  SmtpServerFixture& operator=(const SmtpServerFixture&) = delete;

  int port() const { return port_; }
  const Options& options() const { return options_; }
  // `base` with its SMTP part pointing at this server (the password scrambled with
  // base's key, CaFile the test authority).
  InstallationSettings Settings(InstallationSettings base) const;

  // Messages received so far, in arrival order.
  std::vector<ReceivedMail> Messages() const;
  // Waits (bounded) until at least n messages arrived; returns what is there.
  std::vector<ReceivedMail> WaitForMessages(std::size_t n, int timeoutMs = 20000) const;

private:
  void Stop();
  Options options_;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
};

// A loopback port whose connections are accepted by the system and never answered.
class SilentTcpServer {
public:
  SilentTcpServer();
  ~SilentTcpServer();
  SilentTcpServer(const SilentTcpServer&) = delete;
  SilentTcpServer& operator=(const SilentTcpServer&) = delete;
  int port() const { return port_; }

private:
  int fd_ = -1;
  int port_ = 0;
};

} // namespace qv::test
