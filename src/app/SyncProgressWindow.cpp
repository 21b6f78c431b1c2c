#include "app/SyncProgressWindow.h"

#include <QLabel>
#include <QProgressBar>

namespace qv {

TFenetreSync::TFenetreSync(QWidget* AOwner)
    : QFrame(AOwner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Synchronisation bancaire en cours"));
  setFrameShape(QFrame::Box);
  setLineWidth(1);
  setFixedSize(420, 120);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);

  FLblSyncEtape = new QLabel(QStringLiteral("Initialisation..."), this);
  FLblSyncEtape->setGeometry(20, 24, 380, 20);

  FBarSync = new QProgressBar(this);
  FBarSync->setGeometry(20, 56, 380, 22);
  FBarSync->setRange(0, 0); // marquee
  FBarSync->setTextVisible(false);

  if (AOwner) {
    const QRect zone = AOwner->frameGeometry();
    move(zone.center() - rect().center());
  }
}

void TFenetreSync::Etape(const std::string& AEtape) { FLblSyncEtape->setText(QString::fromStdString(AEtape)); }

} // namespace qv
