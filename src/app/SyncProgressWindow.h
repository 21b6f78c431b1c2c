#pragma once
// The small window shown while a synchronisation runs: the current step and a marquee bar.
#include <QFrame>

#include <string>

class QLabel;
class QProgressBar;

namespace qv {

class TFenetreSync : public QFrame {
public:
  explicit TFenetreSync(QWidget* AOwner);
  void Etape(const std::string& AEtape);
  QLabel* Label() const { return FLblSyncEtape; }
  QProgressBar* Barre() const { return FBarSync; }

private:
  QLabel* FLblSyncEtape = nullptr;
  QProgressBar* FBarSync = nullptr;
};

} // namespace qv
