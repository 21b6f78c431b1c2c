/*
 * Hands the two cores a function each that builds a window, runs it modally and returns its
 * outcome; removal replaces both functions with nullptr. The captured pointers are used at each
 * opening, not at registration.
 */
#include "windows/FenetresStore.h"

#include "store/IdentificationSociete.h"
#include "store/QuorvaneCGV.h"
#include "windows/FormCGVQuorvane.h"
#include "windows/FormIdentificationSociete.h"

namespace qv {

void EnregistrerFenetresStore(TDataModule1& ADataModule, ui::Prompts* APrompts) {
  TQuorvaneCGV::SetFenetreCGV([APrompts](bool AExigerAcceptation) {
    return AfficherFenetreCGVQuorvane(nullptr, AExigerAcceptation, APrompts ? *APrompts : ui::CurrentPrompts());
  });
  TDataModule1* dm = &ADataModule;
  TIdentificationSociete::SetFenetreSociete([dm, APrompts](SQLite::Database&) {
    TFormIdentificationSociete fenetre(nullptr, APrompts ? *APrompts : ui::CurrentPrompts());
    fenetre.Init(*dm);
    fenetre.exec();
    // The answer is what the window reports as saved, not the result of exec.
    return fenetre.Enregistre();
  });
}

void RetirerFenetresStore() {
  TQuorvaneCGV::SetFenetreCGV(nullptr);
  TIdentificationSociete::SetFenetreSociete(nullptr);
}

} // namespace qv
