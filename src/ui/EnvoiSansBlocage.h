#pragma once
// Mail sent from a window without freezing it: the send runs on a worker thread while a
// small modal box says what is under way, with the wait cursor; the window keeps painting
// and its timers keep running, and nothing else can be clicked meanwhile. The worker gets
// a copy of the built message, never the database.
#include "platform/SmtpWait.h"

#include <string>

namespace qv::ui {

// The waiter the windows install (see ScopedSmtpWaiter). When the event loop is left
// before the send ends (the program is closing), the send is given up and its thread
// joined before returning: nothing outlives the call.
bool EnvoyerSansBloquer(const std::string& ALibelle, const SmtpServer& AServeur, const SmtpMessage& AMessage,
                        std::string& AErreur);

// Installs EnvoyerSansBloquer for its lifetime.
class EnvoiSansBlocage {
public:
  EnvoiSansBlocage();

private:
  ScopedSmtpWaiter FScope;
};

// The box shown while a mail leaves (tests find it among the top-level widgets).
inline constexpr const char* kNomBoiteEnvoi = "BoiteEnvoiMail";

} // namespace qv::ui
