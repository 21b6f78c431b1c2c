#pragma once
// The login sequence of an interactive run: the initial-administrator window on a new
// installation, then the login window (from which recovery windows open).
#include "store/OxbSecurityUsers.h"
#include "windows/ConnexionControleur.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace qv {

class TConnexionQuorvane {
public:
  // True with the authenticated user; false (empty record) without a connection or when
  // the user leaves the administrator or the login window without success.
  // Database errors before the windows open propagate.
  static bool Executer(SQLite::Database* AConnection, TOxbUtilisateur& AUtilisateur);
};

} // namespace qv
