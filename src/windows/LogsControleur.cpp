/*
 * Feeds two grids, the operation log and the Bridge users. The log controller copies rows from
 * T_LOG_OPERATIONS into its own model, and its export writes what that model holds without a new
 * query. The users controller borrows the rows of the data module's table, so Ouvrir must bind
 * them before a reload means anything. Both controllers keep references to the data module and the
 * prompts, which must outlive them.
 */
#include "windows/LogsControleur.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"
#include "sync/BridgeClient.h"
#include "ui/WaitCursor.h"

#include <filesystem>
#include <stdexcept>

namespace qv {

namespace {
// A NULL column and an empty text become the same empty cell.
std::string Texte(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }
} // namespace

TLogsControleur::TLogsControleur(TDataModule1& ADm, ui::Prompts& APrompts) : FDm(ADm), FPrompts(APrompts) {
  using L = TLigneLog;
  auto& m = FModele;
  const Qt::Alignment droite = Qt::AlignRight | Qt::AlignVCenter;
  m.AddColumn("log_id", "ID", 65, [](const L& r) { return QVariant(static_cast<qlonglong>(r.log_id)); }, {}, true,
              droite);
  // A real date goes in as a QDate; otherwise the stored text is shown, so an odd entry such as
  // "hier" stays visible. The time column works the same way.
  m.AddColumn("date_log", "Date", 85,
              [](const L& r) { return r.date_log.isValid() ? QVariant(r.date_log) : ui::Cell(r.date_texte); });
  m.AddColumn("heure_log", "Heure", 75,
              [](const L& r) { return r.heure.isValid() ? QVariant(r.heure) : ui::Cell(r.heure_log); });
  m.AddColumn("user_login", "Utilisateur", 110, [](const L& r) { return ui::Cell(r.user_login); });
  // A line without a level gives an empty cell, not a 0 that would look like a level.
  m.AddColumn("user_niveau", "Niveau", 60,
              [](const L& r) { return r.user_niveau ? QVariant(static_cast<qlonglong>(*r.user_niveau)) : QVariant(); },
              {}, true, droite);
  m.AddColumn("operation", "Opération", 120, [](const L& r) { return ui::Cell(r.operation); });
  m.AddColumn("message", "Message", 430, [](const L& r) { return ui::Cell(r.message); });
  m.AddColumn("resultat", "Résultat", 90, [](const L& r) { return ui::Cell(r.resultat); });
  m.AddColumn("source", "Source", 100, [](const L& r) { return ui::Cell(r.source); });
}

TLogsControleur::~TLogsControleur() = default;

// Static, so it can be asked before a window exists. The level is read at each call, which is why
// Exporter can use it again later.
bool TLogsControleur::AccesAutorise(TDataModule1& ADm, ui::Prompts& APrompts) {
  if (ADm.NiveauUtilisateurActuel() >= 9) return true;
  APrompts.Warning("La consultation des logs est reservee au niveau 9.");
  return false;
}

// The fixed-width digits make names sort by time: 9:05:07 becomes "090507".
std::string TLogsControleur::NomFichierPropose() {
  return "logs_bridgeio_" + Now().toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString() + ".xlsx";
}

bool TLogsControleur::Ouvrir() {
  if (!FDm.Connected()) {
    FPrompts.Warning("Base SQLite non connectee.");
    return false;
  }
  FOuvert = true;
  Rafraichir();
  return true;
}

// The limit applies after the descending sort: of ids 1 to 6000 without gaps, 6000 down to 1001
// are read. Rows gather in a local vector, so a failing query leaves the grid as it was.
void TLogsControleur::Rafraichir() {
  std::vector<TLigneLog> rows;
  SQLite::Statement q(FDm.Db(), "SELECT log_id,date_log,heure_log,user_login,user_niveau,operation,message,resultat,"
                                "source FROM T_LOG_OPERATIONS ORDER BY log_id DESC LIMIT :max");
  q.bind(":max", kMaxLignes);
  while (q.executeStep()) {
    TLigneLog l;
    l.log_id = q.getColumn(0).getInt64();
    l.date_texte = Texte(q.getColumn(1));
    l.date_log = ParseIsoDate(l.date_texte);
    if (l.date_texte.size() != 10) l.date_log = QDate(); // only a plain date shows as one
    l.heure_log = Texte(q.getColumn(2));
    // A text of another length, or one that is no time such as "99:99:99", leaves heure null and
    // the grid falls back on the stored text.
    if (l.heure_log.size() == 8)
      l.heure = QTime::fromString(QString::fromStdString(l.heure_log), QStringLiteral("HH:mm:ss"));
    l.user_login = Texte(q.getColumn(3));
    if (!q.getColumn(4).isNull()) l.user_niveau = q.getColumn(4).getInt64();
    l.operation = Texte(q.getColumn(5));
    l.message = Texte(q.getColumn(6));
    l.resultat = Texte(q.getColumn(7));
    l.source = Texte(q.getColumn(8));
    rows.push_back(std::move(l));
  }
  FModele.SetRows(std::move(rows));
}

void TLogsControleur::Exporter() {
  // The window may have stayed open while its user lost the level.
  if (!AccesAutorise(FDm, FPrompts)) return;
  if (!FOuvert || FModele.RowCount() == 0) {
    FPrompts.Information("Aucun log a exporter.");
    return;
  }
  // Without a chooser set by the window the export ends here without a message.
  if (!FDemanderFichier) return;
  const auto choix = FDemanderFichier("Exporter les logs BridgeIO", "Fichier Excel (*.xlsx)", NomFichierPropose());
  if (!choix || Trim(*choix).empty()) return;
  std::string fichier = *choix;
  namespace fs = std::filesystem;
  // Added before the existence test, so the question about replacing concerns the file really
  // written: "logs" becomes "logs.xlsx", while "logs.txt" keeps its extension.
  if (fs::path(fichier).extension().empty()) fichier += ".xlsx";
  const fs::path dossier = fs::path(fichier).parent_path();
  std::error_code ec;
  // A bare file name has no parent and skips this test. With the error code the call does not
  // throw, and a folder that cannot be examined counts as absent.
  if (!dossier.empty() && !fs::is_directory(dossier, ec)) {
    FPrompts.Warning("Le dossier n'existe pas :\r\n" + dossier.string());
    return;
  }
  // symlink_status looks at the link itself, so a link whose target is gone still counts as an
  // existing file.
  if (fs::exists(fs::symlink_status(fichier, ec)) &&
      !FPrompts.Confirm(ui::PromptKind::Warning,
                        "Le fichier existe deja :\r\n" + fichier + "\r\n\r\nVoulez-vous le remplacer ?", false))
    return;
  {
    // The inner block ends the wait cursor before the message box opens.
    ui::WaitCursor attente;
    std::string erreur;
    if (!ui::ExportGridXlsx(FModele, fichier, erreur)) {
      // The writer's own text stays in the log for support; the box says it in French.
      FDm.LogOperation("LOG", "Export XLSX des logs en echec : " + erreur, "ECHEC", "Logs");
      // Leaves before the success message and the refresh; the failure has already been logged.
      throw std::runtime_error(erreur);
    }
    FDm.LogOperation("LOG", "Export XLSX des logs : " + fichier, "OK", "Logs");
  }
  FPrompts.Information("Export XLSX termine :\r\n" + fichier);
  ui::WaitCursor attente;
  // Brings the log line of this export into the grid.
  Rafraichir();
}

// --- service users ---

TBridgeUsersControleur::TBridgeUsersControleur(TDataModule1& ADm, ui::Prompts& APrompts)
    : FDm(ADm), FPrompts(APrompts) {
  using U = TUtilisateurBridge;
  FModele.AddColumn("external_user_id", "Identifiant externe", 280, [](const U& r) { return ui::Cell(r.external_user_id); });
  FModele.AddColumn("uuid", "UUID Bridge", 360, [](const U& r) { return ui::Cell(r.uuid); });
}

// The rows belong to the data module, so the model lets go of them before it is destroyed.
TBridgeUsersControleur::~TBridgeUsersControleur() { FModele.Detach(); }

// Upper-casing through QString handles accented letters too: "é" becomes "É".
std::string TBridgeUsersControleur::Normaliser(const std::string& AUtilisateur) {
  return QString::fromStdString(Trim(AUtilisateur)).toUpper().toStdString();
}

void TBridgeUsersControleur::Ouvrir() {
  FModele.BorrowRows(FDm.FDMemTableusers.rows);
  Rafraichir();
}

// The list is requested first and the model reloaded after, since the model shows rows it does not
// own.
void TBridgeUsersControleur::Rafraichir() {
  liste_utilisateurs(FDm);
  FModele.Reload();
  FInfo = std::to_string(FDm.FDMemTableusers.RecordCount()) + " utilisateur(s) Bridge";
}

// True means that the request was made; whether it succeeded is told by the message box. The list
// is refreshed in both cases.
bool TBridgeUsersControleur::Creer(const std::string& AUtilisateur) {
  if (Trim(AUtilisateur).empty()) {
    FPrompts.Warning("Saisissez un identifiant utilisateur.");
    return false;
  }
  // Creating users at the service is an administrator's act.
  if (FDm.NiveauUtilisateurActuel() < 9) {
    FDm.LogOperation("DROITS", "Tentative de creation d'utilisateur Bridge refusee pour " + FDm.user_courant_login,
                     "REFUSE", "UtilisateursBridge");
    FPrompts.Warning("La creation d'utilisateurs Bridge est reservee au niveau 9.");
    return false;
  }
  std::string message;
  const bool ok = creation_utilisateur(FDm, AUtilisateur, message);
  if (!message.empty()) {
    if (ok)
      FPrompts.Information(message);
    else
      FPrompts.Warning(message);
  }
  Rafraichir();
  return true;
}

} // namespace qv
