#include "platform/SmtpWait.h"

#include <utility>

namespace qv {

namespace {
SmtpWaiter& Current() {
  static SmtpWaiter waiter;
  return waiter;
}
} // namespace

bool SmtpSendWaiting(const std::string& ALabel, const SmtpServer& AServer, const SmtpMessage& AMessage,
                     std::string& AError) {
  // A copy: a waiter that turns the event loop may see another scope come and go meanwhile.
  const SmtpWaiter waiter = Current();
  if (waiter) return waiter(ALabel, AServer, AMessage, AError);
  return SmtpSend(AServer, AMessage, AError);
}

ScopedSmtpWaiter::ScopedSmtpWaiter(SmtpWaiter AWaiter) : FPrevious(std::exchange(Current(), std::move(AWaiter))) {}

ScopedSmtpWaiter::~ScopedSmtpWaiter() { Current() = std::move(FPrevious); }

} // namespace qv
