#include "app/SyncProgressWindow.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProgressBar>
#include <QThread>

#include <algorithm>

namespace qv {

TFenetreSync::TFenetreSync(QWidget* AOwner)
    : QFrame(AOwner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Synchronisation bancaire en cours"));
  setFrameShape(QFrame::Box);
  setLineWidth(1);
  setFixedSize(420, 120);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  FLblSyncEtape = new QLabel(QStringLiteral("Initialisation..."), this);
  // A step naming a whole IBAN wraps onto a second line, so its counter stays visible.
  FLblSyncEtape->setGeometry(20, 22, 380, 32);
  FLblSyncEtape->setWordWrap(true);
  FLblSyncEtape->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  FBarSync = new QProgressBar(this);
  FBarSync->setGeometry(20, 56, 380, 22);
  FBarSync->setRange(0, 0); // marquee
  FBarSync->setTextVisible(false);

  if (AOwner) {
    const QRect zone = AOwner->frameGeometry();
    move(zone.center() - rect().center());
  }

  // The wait before a new try of a request (up to a minute) keeps the windows answering.
  FAttenteAvant = SetRetryWait(nullptr);
  SetRetryWait([avant = FAttenteAvant](std::chrono::milliseconds ADuree) {
    if (avant) return avant(ADuree);
    const QDeadlineTimer fin(ADuree.count());
    while (!fin.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(fin.remainingTime(), 0, 20)));
    }
  });
}

TFenetreSync::~TFenetreSync() { SetRetryWait(std::move(FAttenteAvant)); }

void TFenetreSync::Etape(const std::string& AEtape) { FLblSyncEtape->setText(QString::fromStdString(AEtape)); }

} // namespace qv
