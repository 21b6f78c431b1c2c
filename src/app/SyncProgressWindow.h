#pragma once
// The small window shown while a synchronisation runs: the current step and a marquee bar.
// While it is up, the other windows take no input.
#include "platform/HttpClient.h"

#include <QFrame>

#include <string>

class QLabel;
class QProgressBar;

namespace qv {

class TFenetreSync : public QFrame {
public:
  explicit TFenetreSync(QWidget* AOwner);
  ~TFenetreSync() override;
  void Etape(const std::string& AEtape);
  QLabel* Label() const { return FLblSyncEtape; }
  QProgressBar* Barre() const { return FBarSync; }

protected:
  void closeEvent(QCloseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;

private:
  QLabel* FLblSyncEtape = nullptr;
  QProgressBar* FBarSync = nullptr;
  HttpRetryWait FAttenteAvant; // the wait before a new try that this window stands in for
};

} // namespace qv
