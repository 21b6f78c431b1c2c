#pragma once
// File dialogs wide enough for their French texts: each column of the file list as wide as
// its caption ("Dernière modification") and a date with its time, and the dialog as wide as
// its list, within the screen. A native dialog of the desktop is left as it comes.
class QFileDialog;

namespace qv::ui {

void FitFileDialog(QFileDialog& ADialog);

} // namespace qv::ui
