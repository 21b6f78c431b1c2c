#pragma once
// What the three login windows share: their look and the helpers that place their controls.
#include <initializer_list>
#include <string>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QWidget;

namespace qv {

// A label owned by the form at (ALeft, ATop), width AWidth.
QLabel* AjouterLabel(QWidget* AForm, const std::string& ACaption, int ALeft, int ATop, int AWidth);

// Common look of the three windows: caption, fixed client area, Segoe UI 10, centred on the screen.
void PreparerFenetreConnexion(QDialog* AForm, const std::string& ACaption, int AWidth, int AHeight);
// The box unmasks the edits while it is ticked.
void LierAfficherMotDePasse(QCheckBox* ACheck, std::initializer_list<QLineEdit*> AEdits);
QLineEdit* AjouterEdit(QWidget* AForm, const char* AName, int ALeft, int ATop, int AWidth, bool AMasque);

} // namespace qv
