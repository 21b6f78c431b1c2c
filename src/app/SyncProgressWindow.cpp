#include "app/SyncProgressWindow.h"

#include "ui/AttenteSansBlocage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>

namespace qv {

TFenetreSync::TFenetreSync(QWidget* AOwner)
    : QFrame(AOwner, Qt::Dialog | Qt::FramelessWindowHint) {
  // Modal, so that the other windows take no input while the run lasts; not kept on top,
  // so that every box of the run opens in front of it.
  setWindowModality(Qt::ApplicationModal);
  setProperty(ui::kProprieteTravail, true);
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

  // The wait before a new try of a request shows its box and keeps the windows painting.
  FAttenteAvant = SetRetryWait(nullptr);
  SetRetryWait([avant = FAttenteAvant](std::chrono::milliseconds ADuree) {
    if (avant) return avant(ADuree);
    ui::AttendreSansBloquer(ADuree);
  });
}

TFenetreSync::~TFenetreSync() { SetRetryWait(std::move(FAttenteAvant)); }

void TFenetreSync::closeEvent(QCloseEvent* AEvent) {
  // Only the run closes it: a close asked from the desktop would give the windows back mid-run.
  if (AEvent->spontaneous())
    AEvent->ignore();
  else
    QFrame::closeEvent(AEvent);
}

void TFenetreSync::changeEvent(QEvent* AEvent) {
  QFrame::changeEvent(AEvent);
  // A box in front of it keeps the focus, even when the desktop hands it back to this window.
  if (AEvent->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  QWidget* devant = QApplication::activeModalWidget();
  if (devant && devant != this) devant->activateWindow();
}

void TFenetreSync::Etape(const std::string& AEtape) { FLblSyncEtape->setText(QString::fromStdString(AEtape)); }

} // namespace qv
