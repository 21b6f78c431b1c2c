/*
 * Changes or hides card lines in T_ECRITURES while keeping, in T_CORRECTIONS_CARTES, what is
 * needed to undo it. ModifierLigne and SupprimerLigne first record the correction through
 * EnregistrerCorrection, then touch the line, both in one transaction. The controller lists those
 * records, shows the old and new values of the selected one, and Restaurer writes the old values
 * back or unhides the line before deleting the record. Records and lines are tied together by the
 * key that CleCorrection builds, so both sides must keep using the same form of it.
 */
#include "windows/CorrectionsCartes.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"

#include <charconv>
#include <regex>

namespace qv {

namespace {

// The card rule on T_ECRITURES; every read and write of a corrected line carries it.
constexpr const char* kRegleCarte =
    "(LOWER(COALESCE(account_type,''))='card' OR UPPER(COALESCE(bank_name,'')) LIKE '%/ CARTE%')";

// NULL reads as an empty text, which LierDate turns back into NULL, so a missing date survives
// being read and written again.
std::string Texte(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }
double Reel(const SQLite::Column& c) { return c.isNull() ? 0.0 : c.getDouble(); }

// A line without a date keeps none: an empty date is written as NULL, never as ''.
void LierDate(SQLite::Statement& AQuery, const char* AName, const std::string& ADate) {
  if (ADate.empty())
    AQuery.bind(AName);
  else
    AQuery.bind(AName, ADate);
}

} // namespace

std::string TCorrectionsCartes::CleCorrection(const std::string& AIdBridge, long long AEcritureId) {
  const std::string cle = Trim(AIdBridge);
  return cle.empty() ? "LOCAL-" + std::to_string(AEcritureId) : cle;
}

// The output is reset before any check, so a false result leaves an empty line. False means an id
// of zero or less, an unknown id, or a line that is not a card line.
bool TCorrectionsCartes::LireEcriture(SQLite::Database& ADb, long long AEcritureId, TLigneCarte& ALigne) {
  ALigne = TLigneCarte{};
  if (AEcritureId <= 0) return false;
  SQLite::Statement q(ADb, std::string("SELECT id_bridge, date_ecriture, value_date, provider_description, "
                                       "description, amount FROM T_ECRITURES WHERE ecriture_id = :id AND ") +
                               kRegleCarte);
  q.bind(":id", static_cast<int64_t>(AEcritureId));
  if (!q.executeStep()) return false;
  ALigne.id_bridge = Texte(q.getColumn(0));
  ALigne.date_ecriture = ParseIsoDate(Texte(q.getColumn(1)));
  ALigne.value_date = Texte(q.getColumn(2));
  ALigne.libelle_original = Texte(q.getColumn(3));
  ALigne.libelle_bridge = Texte(q.getColumn(4));
  ALigne.montant = Reel(q.getColumn(5));
  return true;
}

// Keeps one row per key: inserts it the first time and updates it afterwards. An amount corrected
// from 10 to 12 and then to 15 leaves 10 as the old value and 15 as the new one, and AAvant is
// ignored on the second call. It opens no transaction itself; its callers hold one around it and
// the change to the line.
void TCorrectionsCartes::EnregistrerCorrection(SQLite::Database& ADb, const std::string& AUser,
                                               const std::string& AAction, long long AEcritureId,
                                               const std::string& AIdBridge, const TValeursCarte& AAvant,
                                               const TValeursCarte& AApres) {
  const std::string cle = CleCorrection(AIdBridge, AEcritureId);
  bool existe = false;
  {
    SQLite::Statement c(ADb, "SELECT COUNT(*) FROM T_CORRECTIONS_CARTES WHERE id_bridge = :cle");
    c.bind(":cle", cle);
    existe = c.executeStep() && c.getColumn(0).getInt64() >= 1;
  }
  // The first correction keeps the bank's values; later ones only replace the new values.
  SQLite::Statement q(
      ADb, existe ? "UPDATE T_CORRECTIONS_CARTES SET action=:action, ecriture_id_origine=:eid, "
                    "nouvelle_date_ecriture=:nd, nouvelle_date_valeur=:nv, nouveau_libelle_original=:no, "
                    "nouveau_libelle_bridgeio=:nb, nouveau_montant=:nm, date_correction=:dc, "
                    "heure_correction=:hc, user_correction=:uc WHERE id_bridge=:cle"
                  : "INSERT INTO T_CORRECTIONS_CARTES (id_bridge,action,ecriture_id_origine,ancienne_date_ecriture,"
                    "nouvelle_date_ecriture,ancienne_date_valeur,nouvelle_date_valeur,ancien_libelle_original,"
                    "nouveau_libelle_original,ancien_libelle_bridgeio,nouveau_libelle_bridgeio,ancien_montant,"
                    "nouveau_montant,date_correction,heure_correction,user_correction) VALUES (:cle,:action,:eid,"
                    ":ad,:nd,:av,:nv,:ao,:no,:ab,:nb,:am,:nm,:dc,:hc,:uc)");
  // The clock is read once so that the date and the time come from the same instant, even around
  // midnight.
  const QDateTime now = Now();
  q.bind(":cle", cle);
  q.bind(":action", AAction);
  q.bind(":eid", static_cast<int64_t>(AEcritureId));
  LierDate(q, ":nd", AApres.date_ecriture);
  q.bind(":nv", AApres.date_valeur);
  q.bind(":no", AApres.libelle_original);
  q.bind(":nb", AApres.libelle_bridge);
  q.bind(":nm", AApres.montant);
  q.bind(":dc", IsoDate(now.date()));
  q.bind(":hc", IsoTime(now.time()));
  q.bind(":uc", AUser);
  // The UPDATE text has no parameters for the old values, and SQLiteCpp raises when a name is not
  // in the statement, so they are bound for the INSERT only.
  if (!existe) {
    LierDate(q, ":ad", AAvant.date_ecriture);
    q.bind(":av", AAvant.date_valeur);
    q.bind(":ao", AAvant.libelle_original);
    q.bind(":ab", AAvant.libelle_bridge);
    q.bind(":am", AAvant.montant);
  }
  q.exec();
}

void TCorrectionsCartes::ModifierLigne(SQLite::Database& ADb, const std::string& AUser, long long AEcritureId,
                                       const std::string& AIdBridge, const TValeursCarte& AAvant,
                                       const TValeursCarte& AApres) {
  // IMMEDIATE takes the write lock at the start, so no other connection can add a row for the same
  // key between the count in EnregistrerCorrection and its insert.
  SQLite::Transaction tx(ADb, SQLite::TransactionBehavior::IMMEDIATE); // rolled back by its destructor when anything raises
  EnregistrerCorrection(ADb, AUser, "MODIFICATION", AEcritureId, AIdBridge, AAvant, AApres);
  SQLite::Statement q(ADb, std::string("UPDATE T_ECRITURES SET date_ecriture=:date_ecriture, value_date=:value_date, "
                                       "provider_description=:original, description=:bridgeio, amount=:amount, "
                                       "amount_txt=:amount_txt WHERE ecriture_id=:ecriture_id AND ") +
                               kRegleCarte);
  LierDate(q, ":date_ecriture", AApres.date_ecriture);
  q.bind(":value_date", AApres.date_valeur);
  q.bind(":original", AApres.libelle_original);
  q.bind(":bridgeio", AApres.libelle_bridge);
  q.bind(":amount", AApres.montant);
  // The amount is stored twice, as a number and as text; both are written together here and in
  // Restaurer so that they keep agreeing.
  q.bind(":amount_txt", FormatFixed2(AApres.montant));
  q.bind(":ecriture_id", static_cast<int64_t>(AEcritureId));
  q.exec();
  tx.commit();
}

// The line is only flagged, not deleted, which lets Restaurer bring it back by clearing supprimee.
// The same values are passed as old and new because a deletion changes none of them.
void TCorrectionsCartes::SupprimerLigne(SQLite::Database& ADb, const std::string& AUser, long long AEcritureId,
                                        const std::string& AIdBridge, const TValeursCarte& AValeurs) {
  SQLite::Transaction tx(ADb, SQLite::TransactionBehavior::IMMEDIATE);
  EnregistrerCorrection(ADb, AUser, "SUPPRESSION", AEcritureId, AIdBridge, AValeurs, AValeurs);
  SQLite::Statement q(ADb, std::string("UPDATE T_ECRITURES SET supprimee = 1 WHERE ecriture_id=:ecriture_id AND ") +
                               kRegleCarte);
  q.bind(":ecriture_id", static_cast<int64_t>(AEcritureId));
  q.exec();
  tx.commit();
}

// Accepts a comma or a point as the decimal mark: "12,5" gives 12.5, while "1,234.5" becomes
// "1.234.5" and is refused. AValeur is written only on success.
bool TCorrectionsCartes::LireMontantSaisi(const std::string& ATexte, double& AValeur) {
  std::string s = Trim(ATexte);
  for (char& c : s)
    if (c == ',') c = '.';
  // A plain decimal number: optional sign and exponent, no thousands separator.
  static const std::regex kNombre(R"(^[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?$)");
  if (!std::regex_match(s, kNombre)) return false;
  // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over. Unlike
  // strtod it does not depend on the locale.
  const char* b = s.data() + (s[0] == '+' ? 1 : 0);
  double v = 0;
  const auto r = std::from_chars(b, s.data() + s.size(), v);
  // The pattern lets through numbers too large for a double, such as "1e999"; the error code
  // catches them.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  AValeur = v;
  return true;
}

// Checks the amount first, then the label, and reports the first failure with its message and the
// field concerned. AMontant is already set when only the label is refused, and keeps its old value
// when the amount is.
bool TCorrectionsCartes::ValiderSaisie(const std::string& AMontantTexte, const std::string& ALibelleBridge,
                                       double& AMontant, std::string& AMessage, TChampSaisie& AChamp) {
  AMessage.clear();
  AChamp = TChampSaisie::Aucun;
  double v = 0;
  if (!LireMontantSaisi(AMontantTexte, v)) {
    AMessage = "Montant invalide.";
    AChamp = TChampSaisie::Montant;
    return false;
  }
  AMontant = v;
  if (Trim(ALibelleBridge).empty()) {
    AMessage = "Le libelle BridgeIO ne peut pas etre vide.";
    AChamp = TChampSaisie::LibelleBridge;
    return false;
  }
  return true;
}

// --- corrections window ---

bool TCorrectionsControleur::Ouvrir() {
  if (!FDm.Connected()) {
    FPrompts.Warning("Base SQLite non connectee.");
    return false;
  }
  FRestaurerActif = false;
  Rafraichir();
  return true;
}

// Reloads the list, newest correction first, and drops the selection and its detail, since an old
// index could point to another row afterwards.
void TCorrectionsControleur::Rafraichir() {
  FDetail = TDetailCorrection{};
  FListe.clear();
  FSelection = -1;
  SQLite::Statement q(FDm.Db(), "SELECT id_bridge, action, ancienne_date_ecriture, ancien_libelle_bridgeio, "
                                "nouveau_libelle_bridgeio, ancien_montant, nouveau_montant, date_correction, "
                                "heure_correction, user_correction FROM T_CORRECTIONS_CARTES "
                                "ORDER BY date_correction DESC, heure_correction DESC");
  while (q.executeStep()) {
    TCorrectionListe l;
    l.cle = Texte(q.getColumn(0));
    // The stored action is trimmed and put in upper case so that the comparisons with
    // "SUPPRESSION" and "MODIFICATION" hold however it was written.
    l.action = UpperAscii(Trim(Texte(q.getColumn(1))));
    const bool suppression = l.action == "SUPPRESSION";
    l.date = Texte(q.getColumn(2));
    l.libelle_avant = Texte(q.getColumn(3));
    l.libelle_apres = suppression ? "(ligne supprimee)" : Texte(q.getColumn(4));
    l.montant_avant = FormatFrench2(Reel(q.getColumn(5)));
    l.montant_apres = suppression ? std::string() : FormatFrench2(Reel(q.getColumn(6)));
    l.quand = Texte(q.getColumn(7)) + " " + Texte(q.getColumn(8));
    l.qui = Texte(q.getColumn(9));
    FListe.push_back(std::move(l));
  }
  FRestaurerActif = false;
  ++FGeneration;
}

// Without a valid selection the key is empty, and AfficherDetail answers an empty key with an
// empty detail.
std::string TCorrectionsControleur::CleSelectionnee() const {
  return FSelection >= 0 && FSelection < int(FListe.size()) ? FListe[std::size_t(FSelection)].cle : std::string();
}

std::string TCorrectionsControleur::ActionSelectionnee() const {
  return FSelection >= 0 && FSelection < int(FListe.size()) ? UpperAscii(Trim(FListe[std::size_t(FSelection)].action))
                                                            : std::string();
}

// An index outside the list clears the selection. A valid one loads the detail and allows
// restoring from level 9; Restaurer checks the level again itself.
void TCorrectionsControleur::Selectionner(int AIndex) {
  if (AIndex < 0 || AIndex >= int(FListe.size())) {
    FSelection = -1;
    FDetail = TDetailCorrection{};
    FRestaurerActif = false;
    return;
  }
  FSelection = AIndex;
  FDetail = AfficherDetail(FDm.Db(), CleSelectionnee());
  FRestaurerActif = FDm.user_courant_niveau > 8;
}

// Reads the record from the database, not from the list, because the list lacks several of the
// columns. An unknown key gives an empty detail.
TDetailCorrection TCorrectionsControleur::AfficherDetail(SQLite::Database& ADb, const std::string& ACle) {
  TDetailCorrection d;
  if (ACle.empty()) return d;
  SQLite::Statement q(ADb, "SELECT action, ancienne_date_ecriture, nouvelle_date_ecriture, ancienne_date_valeur, "
                           "nouvelle_date_valeur, ancien_libelle_original, nouveau_libelle_original, "
                           "ancien_libelle_bridgeio, nouveau_libelle_bridgeio, ancien_montant, nouveau_montant "
                           "FROM T_CORRECTIONS_CARTES WHERE id_bridge = :cle");
  q.bind(":cle", ACle);
  if (!q.executeStep()) return d;
  d.suppression = UpperAscii(Trim(Texte(q.getColumn(0)))) == "SUPPRESSION";
  // Fills one before/after pair and marks whether they differ. It reads d.suppression, which must
  // therefore be set before the first call; for a deletion the after side stays empty.
  auto poser = [&](TDetailCorrection::TLigne& l, const std::string& avant, const std::string& apres) {
    l.avant = avant;
    if (d.suppression) return;
    l.apres = apres;
    l.differe = apres != avant;
  };
  poser(d.date, Texte(q.getColumn(1)), Texte(q.getColumn(2)));
  poser(d.valeur, Texte(q.getColumn(3)), Texte(q.getColumn(4)));
  poser(d.original, Texte(q.getColumn(5)), Texte(q.getColumn(6)));
  poser(d.bridge, Texte(q.getColumn(7)), Texte(q.getColumn(8)));
  // Amounts are compared as formatted text, so a difference that the formatting rounds away is not
  // marked.
  poser(d.montant, FormatFrench2(Reel(q.getColumn(9))), FormatFrench2(Reel(q.getColumn(10))));
  if (d.suppression) d.bridge.apres = "(ligne supprimee de la base)";
  return d;
}

// Undoes the selected correction: checks the level, reads the old values, asks for confirmation,
// then changes the line and deletes the record in one transaction. Refusing the question leaves
// the database as it was.
void TCorrectionsControleur::Restaurer() {
  if (FDm.NiveauUtilisateurActuel() < 9) {
    FPrompts.Warning("La restauration est reservee au niveau 9.");
    return;
  }
  if (FSelection < 0) return;
  const std::string cle = CleSelectionnee();
  const std::string action = ActionSelectionnee();
  SQLite::Database& db = FDm.Db();

  long long origine = 0;
  TValeursCarte avant;
  {
    // The inner block ends this statement before the question is asked, so no read stays open on
    // the database while the user decides.
    SQLite::Statement q(db, "SELECT ecriture_id_origine, ancienne_date_ecriture, ancienne_date_valeur, "
                            "ancien_libelle_original, ancien_libelle_bridgeio, ancien_montant "
                            "FROM T_CORRECTIONS_CARTES WHERE id_bridge = :cle");
    q.bind(":cle", cle);
    if (!q.executeStep()) {
      FPrompts.Warning("Correction introuvable.");
      return;
    }
    origine = q.getColumn(0).isNull() ? 0 : q.getColumn(0).getInt64();
    avant.date_ecriture = Texte(q.getColumn(1));
    avant.date_valeur = Texte(q.getColumn(2));
    avant.libelle_original = Texte(q.getColumn(3));
    avant.libelle_bridge = Texte(q.getColumn(4));
    avant.montant = Reel(q.getColumn(5));
  }

  const std::string question =
      action == "SUPPRESSION"
          ? "Annuler la suppression de cette ecriture ?\r\nElle reapparaitra immediatement dans les grilles et les "
            "exports."
          : "Restaurer les valeurs bancaires d'origine ?\r\n" + avant.date_ecriture + " - " + avant.libelle_bridge +
                " - " + FormatFrench2(avant.montant);
  if (!FPrompts.Question(question, /*ADefaultYes*/ false)) return;

  // A line without service id is found by its local id, the others by the service's id.
  const bool locale = StartsWithTextAscii(cle, "LOCAL-");
  // This condition follows kRegleCarte, whose outer parentheses matter: without them AND would
  // bind to the second half of its OR alone, and the update would reach every line whose account
  // type is card.
  const std::string cible = locale ? " AND ecriture_id=:cible" : " AND id_bridge=:cible";
  int modifiees = 0;
  {
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    // Binds the id that matches the condition chosen above: the recorded local id for a "LOCAL-"
    // key, otherwise the key itself, which is the service id.
    auto lier = [&](SQLite::Statement& q) {
      if (locale)
        q.bind(":cible", static_cast<int64_t>(origine));
      else
        q.bind(":cible", cle);
    };
    if (action == "MODIFICATION") {
      SQLite::Statement q(db, std::string("UPDATE T_ECRITURES SET date_ecriture=:date_ecriture, value_date=:value_date, "
                                          "provider_description=:original, description=:bridgeio, amount=:amount, "
                                          "amount_txt=:amount_txt WHERE ") +
                                  kRegleCarte + cible);
      LierDate(q, ":date_ecriture", avant.date_ecriture);
      q.bind(":value_date", avant.date_valeur);
      q.bind(":original", avant.libelle_original);
      q.bind(":bridgeio", avant.libelle_bridge);
      q.bind(":amount", avant.montant);
      q.bind(":amount_txt", FormatFixed2(avant.montant));
      lier(q);
      // exec returns the number of rows changed; zero means that the line was not found and
      // selects the warning further down.
      modifiees = q.exec();
    } else if (action == "SUPPRESSION") {
      SQLite::Statement q(db, std::string("UPDATE T_ECRITURES SET supprimee = 0 WHERE ") + kRegleCarte + cible);
      lier(q);
      modifiees = q.exec();
    }
    // The record goes even when no line matched, as the warning below tells the user. Once it is
    // gone, the next correction under this key inserts a new row with its own old values.
    SQLite::Statement d(db, "DELETE FROM T_CORRECTIONS_CARTES WHERE id_bridge=:cle");
    d.bind(":cle", cle);
    d.exec();
    tx.commit();
  }

  // Logging and messages come after the commit, so a restore that raised and was rolled back is
  // not reported as done.
  FDm.LogOperation("CARTE_RESTAURATION",
                   "Correction restauree (" + action + ") : ref=" + cle + " | valeurs d'origine : " +
                       avant.date_ecriture + " " + avant.libelle_bridge + " " + FormatFrench2(avant.montant) +
                       " | lignes mises a jour : " + std::to_string(modifiees),
                   "OK", "Cartes");
  if (modifiees == 0)
    FPrompts.Warning("La correction a ete levee, mais l'ecriture n'a pas pu etre retrouvee en base.");
  else if (action == "SUPPRESSION")
    FPrompts.Information("Suppression annulee. La ligne reapparait dans les grilles et les exports.");
  else
    FPrompts.Information("Valeurs bancaires d'origine restaurees.");
  // The restored record is still in FListe until this reload, which also clears the selection.
  Rafraichir();
}

} // namespace qv
