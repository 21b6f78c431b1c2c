#pragma once
// Named steps of an export's recording. Only a test build (QUORVANE_POINTS_ARRET defined for
// its own targets) can stop the process at one; the program itself carries nothing here.
#ifdef QUORVANE_POINTS_ARRET
namespace qv {
void PointArretExport(const char* AEtape);
}
#define QV_POINT_ARRET(AEtape) ::qv::PointArretExport(AEtape)
#else
#define QV_POINT_ARRET(AEtape) ((void)0)
#endif
