#pragma once
// The window that tells about a newer published version, with its release notes, and
// opens the maker's web page on request.
#include <QDialog>

#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qv {

class TFenetreMiseAJour : public QDialog {
public:
  TFenetreMiseAJour(QWidget* AOwner, const std::string& AVersionActuelle, const std::string& AVersionDisponible,
                    const std::string& ANouveautes);
  QLabel* Entete() const { return FEntete; }
  QPlainTextEdit* Notes() const { return FNotes; }
  QPushButton* BoutonVoir() const { return FVoir; }
  QPushButton* BoutonPlusTard() const { return FPlusTard; }

private:
  QLabel* FEntete = nullptr;
  QPlainTextEdit* FNotes = nullptr;
  QPushButton* FVoir = nullptr;
  QPushButton* FPlusTard = nullptr;
};

// Shows the window modally; "Voir la mise a jour" opens the maker's page (SiteWeb) and gives true.
bool AfficherMiseAJour(QWidget* AOwner, const std::string& AVersionActuelle, const std::string& AVersionDisponible,
                       const std::string& ANouveautes);

} // namespace qv
