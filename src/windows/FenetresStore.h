#pragma once
// Registers the terms window and the company window with their widget-free cores, so that
// TQuorvaneCGV::Assurer/Afficher and TIdentificationSociete::ConfigurerSocieteEmettrice can
// show them in an interactive run. Command runs never register them.
#include "store/DataModule.h"
#include "ui/Prompts.h"

namespace qv {

// APrompts: the prompts the windows use (nullptr: ui::CurrentPrompts() at each opening).
// The data module and the prompts must outlive the registration; RetirerFenetresStore ends it.
void EnregistrerFenetresStore(TDataModule1& ADataModule, ui::Prompts* APrompts = nullptr);
void RetirerFenetresStore();

} // namespace qv
