#pragma once
// Per-IBAN recap of the export selection, with the carry-over of an initial balance and
// the check that the selected lines explain the period's movement.
#include "store/DataModule.h"

namespace qv {

// Rebuilds kMemetablerecapcomptesexport from KBMemTableExportFinal and sets
// NbComptesSoldeInitial and NbComptesSoldeIncomplet. Database errors propagate.
void RemplirRecapComptesExport(TDataModule1& ADm);

} // namespace qv
