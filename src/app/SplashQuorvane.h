#pragma once
// The start-up splash: title, subtitle, the current step and its progress.
#include <QWidget>

#include <string>

class QLabel;
class QProgressBar;

namespace qv {

class TSplashQuorvane : public QWidget {
public:
  explicit TSplashQuorvane(QWidget* AParent = nullptr);
  // Step text and percentage (clamped to 0..100); repaints and lets pending events run once.
  void Etat(const std::string& AMessage, int APourcentage);
  QLabel* LabelEtape() const { return FEtape; }
  QProgressBar* Barre() const { return FBarre; }

private:
  QLabel* FEtape = nullptr;
  QProgressBar* FBarre = nullptr;
};

} // namespace qv
