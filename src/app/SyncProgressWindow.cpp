/*
 * Builds a small frameless tool window that stays on top, a step label above a busy bar; the
 * constructor fixes the layout once and Etape then only swaps the label's text.
 */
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
    // AOwner has to be a top-level window, because only then is its frame geometry in screen
    // coordinates, which move expects here.
    const QRect zone = AOwner->frameGeometry();
    move(zone.center() - rect().center());
  }
}

void TFenetreSync::Etape(const std::string& AEtape) { FLblSyncEtape->setText(QString::fromStdString(AEtape)); }

} // namespace qv
