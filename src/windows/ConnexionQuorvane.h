#pragma once
// The login sequence of an interactive run: the initial-administrator window on a new
// installation, then the login window (from which recovery windows open).
#include "store/OxbSecurityUsers.h"
#include "windows/ConnexionControleur.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <initializer_list>
#include <string>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QWidget;

namespace qv {

class TConnexionQuorvane {
public:
  // True with the authenticated user; false (empty record) without a connection or when
  // the user leaves the administrator or the login window without success.
  // Database errors before the windows open propagate.
  static bool Executer(SQLite::Database* AConnection, TOxbUtilisateur& AUtilisateur);
};

// A label owned by the form at (ALeft, ATop), width AWidth.
QLabel* AjouterLabel(QWidget* AForm, const std::string& ACaption, int ALeft, int ATop, int AWidth);

// Common look of the three windows: caption, fixed client area, Segoe UI 10, centred on the screen.
void PreparerFenetreConnexion(QDialog* AForm, const std::string& ACaption, int AWidth, int AHeight);
// The box unmasks the edits while it is ticked.
void LierAfficherMotDePasse(QCheckBox* ACheck, std::initializer_list<QLineEdit*> AEdits);
QLineEdit* AjouterEdit(QWidget* AForm, const char* AName, int ALeft, int ATop, int AWidth, bool AMasque);

} // namespace qv
