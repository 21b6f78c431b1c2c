#pragma once
// A new installation's settings file, copied from the template and not filled in yet: the
// values without which the program cannot reach the service, named for the person who
// must fill them in.
#include "platform/InstallationSettings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qv {

// "[Service] ApiBaseUrl ..." for each empty service value, then each empty SMTP value.
std::vector<std::string> ReglagesManquants(const InstallationSettings& AReglages);

// The warning of a start that cannot go on: the file to fill in (its full path) and the
// values it lacks. Empty when every service value is given (an empty SMTP value alone lets
// the program start; the mails say what they lack when they are sent).
std::string TexteReglagesManquants(const std::filesystem::path& AFichier, const InstallationSettings& AReglages);

} // namespace qv
