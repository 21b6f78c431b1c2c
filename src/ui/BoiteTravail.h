#pragma once
// The small modal box a window shows while work it waits for goes on (a wait, a mail
// leaving): a text, a moving bar, and no way for the user to dismiss it; it closes when the
// work is over.
#include <QDialog>

class QLabel;
class QString;

namespace qv::ui {

class BoiteTravail : public QDialog {
public:
  // ANom and ANomTexte name the box and its text for the tests.
  BoiteTravail(QWidget* AParent, const char* ANom, const char* ANomTexte, const QString& ATexte, int ALargeurMin);
  QLabel* Texte() const { return FTexte; }
  void reject() override {} // Escape and the title bar do not close it

private:
  QLabel* FTexte = nullptr;
};

} // namespace qv::ui
