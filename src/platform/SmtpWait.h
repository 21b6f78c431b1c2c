#pragma once
// How a caller waits for one SMTP send. By default the send runs on the caller's thread
// (command runs, tests); the windows install a waiter that sends on a worker thread while
// their event loop keeps turning. Whatever the waiter, it returns on the caller's thread,
// so what is logged or written about the result is written there.
#include "platform/SmtpClient.h"

#include <functional>
#include <string>

namespace qv {

// ALabel: a short line saying what is under way ("Envoi du rapport...").
using SmtpWaiter = std::function<bool(const std::string& ALabel, const SmtpServer& AServer,
                                      const SmtpMessage& AMessage, std::string& AError)>;

// Sends through the waiter in place, or on this thread when there is none.
bool SmtpSendWaiting(const std::string& ALabel, const SmtpServer& AServer, const SmtpMessage& AMessage,
                     std::string& AError);

// Installs a waiter for its lifetime; scopes nest. Used on the user-interface thread only.
class ScopedSmtpWaiter {
public:
  explicit ScopedSmtpWaiter(SmtpWaiter AWaiter);
  ~ScopedSmtpWaiter();
  ScopedSmtpWaiter(const ScopedSmtpWaiter&) = delete;
  ScopedSmtpWaiter& operator=(const ScopedSmtpWaiter&) = delete;

private:
  SmtpWaiter FPrevious;
};

} // namespace qv
