#pragma once
// Small helpers shared by the windows: text conversions and flat tool buttons.
#include <QString>

#include <string>

class QApplication;
class QToolButton;
class QWidget;

namespace qv::ui {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

// A flat button for a toolbar or an action panel (raised only under the mouse).
QToolButton* FlatToolButton(const QString& AText, QWidget* AParent, const QString& AHint = {});

// The program's look on any machine: the French locale for every widget (calendars, dates,
// numbers), Qt's own dialogs (file choosers, standard buttons) in French when Qt's
// translations are installed, and passwords masked with "*".
void ApplyFrenchLook(QApplication& AApplication);

} // namespace qv::ui
