#pragma once
// The one line a command run writes on standard error when it is refused or fails: the
// text of the log line that says why (the first refusal or failure of the command's own
// steps), so that a scheduler's user reads the reason without opening the log.
#include <mutex>
#include <string>

namespace qv {

class TLigneErreurCommande {
public:
  // A log line of the run: kept when it is the first refusal or failure that decides the run.
  void Noter(const std::string& AOperation, const std::string& AMessage, const std::string& AResultat);
  // A reason that reached no log line (the database could not be opened).
  void NoterTexte(const std::string& AMessage);
  std::string Texte() const;
  // Writes "Quorvane : " and the reason on one line, once; a generic reason when none was kept.
  void Ecrire();

private:
  mutable std::mutex FVerrou; // a log line may come from a worker thread
  std::string FTexte;
  bool FEcrite = false;
};

} // namespace qv
