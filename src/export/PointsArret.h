#pragma once
// Named steps of an export's recording. Only a test build (QUORVANE_POINTS_ARRET defined for
// its own targets) can stop the process at one, or make the system call of one fail; the
// program itself carries nothing here.
#ifdef QUORVANE_POINTS_ARRET
#include <cerrno>
namespace qv {
void PointArretExport(const char* AEtape);
// The errno the named step fails with in the test build; 0 lets it run.
int ErreurInjecteeExport(const char* AEtape);
inline bool EchecInjecteExport(const char* AEtape) {
  const int e = ErreurInjecteeExport(AEtape);
  if (e != 0) errno = e;
  return e != 0;
}
} // namespace qv
#define QV_POINT_ARRET(AEtape) ::qv::PointArretExport(AEtape)
#define QV_ECHEC_INJECTE(AEtape) ::qv::EchecInjecteExport(AEtape)
#else
#define QV_POINT_ARRET(AEtape) ((void)0)
#define QV_ECHEC_INJECTE(AEtape) false
#endif
