#pragma once
// The account owners window: lists, edits and returns the owner a bank-authorisation link
// is mailed to; also records each mailed link.
#include "ui/Prompts.h"
#include "windows/ProprietairesControleur.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace qv {

class TFormBridgeProprietaires : public QDialog {
  Q_OBJECT
public:
  TFormBridgeProprietaires(QWidget* AOwner, SQLite::Database* AConnection,
                           ui::Prompts& APrompts = ui::CurrentPrompts());

  // AConnection: nullptr when missing or closed. True when an owner with an e-mail was chosen.
  // A database error while the window opens raises to the caller.
  static bool SelectionnerProprietaire(SQLite::Database* AConnection, long long& AProprietaireId, std::string& ANom,
                                       std::string& AEmail, const std::string& ADefaultNom,
                                       const std::string& ADefaultEmail, ui::Prompts* APrompts = nullptr);
  static void JournaliserLien(SQLite::Database* AConnection, long long AProprietaireId, const std::string& ANom,
                              const std::string& AEmail, const std::string& ALienBridge,
                              const std::string& AJsonReponse, const std::string& AResultat,
                              const std::string& AMessage) {
    TProprietairesComptes::JournaliserLien(AConnection, AProprietaireId, ANom, AEmail, ALienBridge, AJsonReponse,
                                           AResultat, AMessage);
  }
  static void EnsureTable(SQLite::Database* AConnection) { TProprietairesComptes::EnsureTable(AConnection); }

  TProprietairesComptes& Controleur() { return FControleur; }
  void Init(const std::string& ADefaultNom, const std::string& ADefaultEmail) { FControleur.Init(ADefaultNom, ADefaultEmail); }
  bool Demarrer(); // FormShow; false when the window must close at once; errors raise

  QLineEdit* EditNom = nullptr;
  QLineEdit* EditEmail = nullptr;
  QLineEdit* EditTelephone = nullptr;
  QPlainTextEdit* MemoObservation = nullptr;
  QPushButton* BtnNouveau = nullptr;
  QPushButton* BtnEnregistrer = nullptr;
  QTableWidget* DBGrid1 = nullptr;
  QPushButton* BtnSelectionner = nullptr;
  QPushButton* BtnAnnuler = nullptr;

  void BtnNouveauClick();
  void BtnEnregistrerClick();
  void BtnSelectionnerClick();
  void DBGrid1DblClick();

private:
  void LireEdition();   // widgets -> controller
  void Synchroniser();  // controller -> widgets
  bool Garder(const std::function<void()>& AAction);

  ui::Prompts& FPrompts;
  TProprietairesComptes FControleur;
  bool FSynchro = false;
};

} // namespace qv
