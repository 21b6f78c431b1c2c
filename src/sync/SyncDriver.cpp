/*
 * Runs one synchronisation of the stored bank lines and keeps the records around it.
 * synchroniser_tout refreshes the account list, fetches the channels (account ids) of each IBAN
 * into FDMemTable1, removes what must not be stored, hands the rest to Traiter_FDMemTable1 and
 * sums up the run in a TBilanSynchro. The order matters: incomplete IBANs leave the buffer before
 * the clean-up of redundant channels and the import control, and duplicate channels are
 * deactivated from the stored lines after the persistence. State between runs lives in tables:
 * deactivated channels, the last status, the report mark, and the missed IBANs in the log.
 */
#include "sync/SyncDriver.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"
#include "store/DataModule.h"
#include "store/IdentificationSociete.h"
#include "store/OKMail.h"
#include "store/Schema.h"
#include "sync/Accounts.h"
#include "sync/Persistence.h"
#include "sync/TransactionFetch.h"
#include "sync/Twins.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

namespace qv {

namespace {

std::string DateHeureTexte(const QDateTime& t) { return IsoDate(t.date()) + " " + IsoTime(t.time()); }

// The whole trimmed text has to be a number, otherwise the result is -1. In the tie-break of
// NettoyerFDMemTable1AccountIdRedondants such an id therefore ranks below any id of zero or more.
std::int64_t IdNumerique(const std::string& s) {
  const std::string t = Trim(s);
  std::int64_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return -1;
  return v;
}

// NULL and an empty text look the same to the callers.
std::string TexteColonne(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

// Lets the status routines return quietly on a database without this table or column, where their
// SQL would otherwise throw.
bool ColonneSociete(TDataModule1& dm, const char* colonne) {
  return dm.dossier_TableExists("T_IDENTIFICATION_SOCIETE") &&
         dm.dossier_champsexists("T_IDENTIFICATION_SOCIETE", colonne);
}

// "…CBnn" of a card gives the IBAN of its checking account; "" for any other IBAN.
std::string IbanParentCarte(const std::string& AIban) {
  // The last "CB" counts, and it needs something before it and at least two digits, and nothing
  // but digits, after it. "FR7612CB01" gives "FR7612"; "FR7612CB1" gives "".
  const std::size_t p = AIban.rfind("CB");
  if (p == std::string::npos || p == 0 || AIban.size() - p < 4) return {};
  if (AIban.find_first_not_of("0123456789", p + 2) != std::string::npos) return {};
  return AIban.substr(0, p);
}

// Stored IBANs with a channel not deactivated, none of whose channels the service lists any
// more (not even as waiting for a consent). A card is left out while its checking account is
// read: the connection is alive, only the card is gone.
std::vector<std::string> IbansPlusListes(TDataModule1& dm) {
  SQLite::Database& db = dm.Db();
  std::unordered_set<std::string> lus;
  for (const TCompteBridge& c : dm.FDMemTableaccount.rows)
    if (!c.IBAN.empty()) lus.insert(c.IBAN);
  std::unordered_set<std::string> desactives;
  {
    SQLite::Statement q(db, "SELECT account_id FROM T_ACCOUNTS_DESACTIVES WHERE account_id IS NOT NULL");
    while (q.executeStep()) desactives.insert(q.getColumn(0).getString());
  }
  std::vector<std::string> out;
  for (const TValeurEnBase& iban : IbansEnBase(db)) {
    // An account left out of this run for a damaged answer is still listed.
    if (!iban || Trim(*iban).empty() || lus.count(*iban) || dm.bridge_ibans_ecartes.count(*iban)) continue;
    bool actif = false, liste = false;
    for (const TValeurEnBase& acc : AccountIdsEnBase(db, iban)) {
      if (!acc || acc->empty()) continue;
      // One listed channel is enough to keep the IBAN out of the result, and one channel not
      // deactivated is enough to make it a candidate. An IBAN whose channels are all deactivated
      // is not reported as missing.
      liste = liste || dm.bridge_comptes_listes.count(*acc) != 0;
      actif = actif || desactives.count(*acc) == 0;
    }
    if (!actif || liste) continue;
    const std::string parent = IbanParentCarte(*iban);
    // If "FR7612CB01" is gone but "FR7612" was read, the card is skipped; if neither was read, the
    // card is reported too.
    if (!parent.empty() && lus.count(parent)) continue;
    out.push_back(*iban);
  }
  return out;
}

// Whether some stored IBAN is in the list just read, or listed and left out of this run only
// (a damaged answer, cards not told apart): its connection is alive.
bool UnCompteEnregistreLu(TDataModule1& dm, const std::vector<std::string>& AManquants) {
  // Starts from the IBANs set aside in this run and adds those read, so both count as alive.
  // Missing IBANs are skipped in the loop below, and the first match settles the answer.
  std::unordered_set<std::string> lus(dm.bridge_ibans_ecartes.begin(), dm.bridge_ibans_ecartes.end());
  for (const TCompteBridge& c : dm.FDMemTableaccount.rows)
    if (!c.IBAN.empty()) lus.insert(c.IBAN);
  const std::unordered_set<std::string> manquants(AManquants.begin(), AManquants.end());
  for (const TValeurEnBase& iban : IbansEnBase(dm.Db())) {
    if (!iban || manquants.count(*iban)) continue;
    if (lus.count(*iban)) return true;
    // An account may have been set aside by its id without its IBAN being in the set, so the
    // stored channel ids are compared as well.
    for (const TValeurEnBase& acc : AccountIdsEnBase(dm.Db(), iban))
      if (acc && dm.bridge_comptes_ids_ecartes.count(*acc)) return true;
  }
  return false;
}

// The IBANs that the last complete list missed are kept in the log, in the newest line of
// their own operation; a purged log only makes the next run alert about them once more.
constexpr const char* kOperationPlusListes = "COMPTES_PLUS_LISTES";
// Written by NoterIbansManquants and matched by IbansNotesPlusListes. If the wording changes,
// lines already logged no longer match and every missing IBAN is alerted again.
constexpr const char* kPrefixePlusListes = "IBAN enregistres absents de la liste Bridge : ";

} // namespace

// Reads back the list of the newest COMPTES_PLUS_LISTES line, the one with the highest log_id. No
// such line, a NULL message or another prefix gives an empty list, as if no IBAN had been missing.
std::vector<std::string> IbansNotesPlusListes(TDataModule1& dm) {
  SQLite::Statement q(dm.Db(), "SELECT message FROM T_LOG_OPERATIONS WHERE operation = :op "
                               "ORDER BY log_id DESC LIMIT 1");
  q.bind(":op", kOperationPlusListes);
  std::vector<std::string> out;
  if (!q.executeStep() || q.getColumn(0).isNull()) return out;
  const std::string m = q.getColumn(0).getString();
  const std::string prefixe = kPrefixePlusListes;
  if (m.rfind(prefixe, 0) != 0) return out;
  const std::string liste = m.substr(prefixe.size());
  // "aucun" stands for an empty list and must not be taken for an IBAN.
  if (liste == "aucun") return out;
  std::size_t pos = 0;
  // Splits on ", ". For "A, B" the pieces are 0..1 and 3..4, then pos becomes 6, past the size of
  // 4, and the loop ends. Empty pieces are dropped.
  while (pos <= liste.size()) {
    std::size_t fin = liste.find(", ", pos);
    if (fin == std::string::npos) fin = liste.size();
    if (fin > pos) out.push_back(liste.substr(pos, fin - pos));
    pos = fin + 2;
  }
  return out;
}

namespace {

// AAvant: the IBANs noted before this run.
void NoterIbansManquants(TDataModule1& dm, std::vector<std::string> AAvant, std::vector<std::string> AManquants) {
  // Both lists are sorted copies, so a mere change of order does not count as a change.
  std::sort(AAvant.begin(), AAvant.end());
  std::sort(AManquants.begin(), AManquants.end());
  // Nothing is written for an unchanged list: the newest line already says it. When the list
  // becomes empty, "aucun" is written, so an IBAN that goes missing again later is alerted again.
  if (AAvant == AManquants) return;
  dm.LogOperation(kOperationPlusListes,
                  kPrefixePlusListes + (AManquants.empty() ? std::string("aucun") : Join(AManquants, ", ")), "INFO",
                  "Synchro");
}

// The alert of an account missed for the first time, with its bank and holder as stored.
std::string AlerteCompteManquant(TDataModule1& dm, const std::string& AIban) {
  std::string banque, societe;
  SQLite::Statement q(dm.Db(), "SELECT nom_banque, client_raison_sociale FROM T_COMPTES WHERE iban = :iban");
  q.bind(":iban", AIban);
  // An IBAN without a row in T_COMPTES still gets its alert, with bank and company left blank.
  if (q.executeStep()) {
    banque = Trim(TexteColonne(q.getColumn(0)));
    societe = Trim(TexteColonne(q.getColumn(1)));
  }
  return "[COMPTE PLUS LISTE] Banque=" + banque + " | IBAN=" + AIban + " | Societe=" + societe +
         " | Bridge ne liste plus ce compte (compte clos ou connexion bancaire supprimee) : s'il est toujours "
         "ouvert, refaites sa connexion bancaire";
}

// The reason given by the fetch comes first; the end code supplies a text only when there is none.
std::string LibelleFin(const TResultatFetch& r) {
  if (!r.motif.empty()) return r.motif;
  switch (r.fin) {
  case TFinFetch::Echec: return "echec de la lecture";
  case TFinFetch::PlafondLignes: return "plafond de lignes atteint";
  default: return {};
  }
}

} // namespace

void EnsureTableAccountsDesactives(TDataModule1& dm) { dm.Db().exec(schema::CreateAccountsDesactives(true)); }

// The id is trimmed here and in ReactiverAccountId, so both address the same row. An empty id
// counts as not deactivated.
bool EstAccountIdDesactive(TDataModule1& dm, const std::string& AAccountId) {
  const std::string id = Trim(AAccountId);
  if (id.empty()) return false;
  EnsureTableAccountsDesactives(dm);
  SQLite::Statement q(dm.Db(), "SELECT 1 FROM T_ACCOUNTS_DESACTIVES WHERE account_id = :acc");
  q.bind(":acc", id);
  return q.executeStep();
}

// Removes the deactivation, so the channel counts again in AutreCanalActifEnBase's callers and in
// the duplicate check at the end of the run.
void ReactiverAccountId(TDataModule1& dm, const std::string& AAccountId) {
  const std::string id = Trim(AAccountId);
  EnsureTableAccountsDesactives(dm);
  SQLite::Statement q(dm.Db(), "DELETE FROM T_ACCOUNTS_DESACTIVES WHERE account_id = :acc");
  q.bind(":acc", id);
  q.exec();
  dm.LogOperation("WARN", "REACTIVATION account_id=" + id + " (retire de T_ACCOUNTS_DESACTIVES sur demande)");
}

// When several channels of one IBAN are in the buffer, drops those whose period lies entirely
// within that of the channel kept. It works in three passes: the period of each channel, the
// choice for each IBAN, then the removal of rows. Only the buffer changes; no stored line is
// touched.
void NettoyerFDMemTable1AccountIdRedondants(TDataModule1& dm) {
  auto& rows = dm.FDMemTable1.rows;
  if (rows.empty()) return;
  dm.LogOperation("INFO", "=== Nettoyage account_id redondants dans FDMemTable1 ===");

  struct Periode {
    std::string acc, iban;
    QDate debut, fin;
  };
  std::vector<Periode> periodes;
  std::unordered_map<std::string, std::size_t> pos;
  const std::string* dernier = nullptr; // the rows come in runs of one account
  std::size_t k = 0;
  for (const auto& r : rows) {
    // Rows without a channel or a readable date do not shape a period, but in the removal below a
    // dateless row follows its channel.
    if (r.account_id.empty() || !r.date.isValid()) continue;
    if (!dernier || *dernier != r.account_id) {
      // The index stored is the one the push_back below will fill. dernier spares the map lookup
      // while the channel stays the same; it points into rows, which this loop does not modify.
      auto [it, added] = pos.try_emplace(r.account_id, periodes.size());
      dernier = &r.account_id;
      k = it->second;
      if (added) {
        periodes.push_back({r.account_id, r.iban, r.date, r.date});
        continue;
      }
    }
    Periode& p = periodes[k];
    if (r.date < p.debut) p.debut = r.date;
    if (r.date > p.fin) p.fin = r.date;
  }
  // Keeps the IBANs in buffer order for the log, since the unordered map has none.
  std::vector<std::string> ordreIbans;
  // Holds pointers into periodes, which is complete by now; adding to it after this point could
  // move its elements and leave them dangling.
  std::unordered_map<std::string, std::vector<const Periode*>> parIban;
  for (const auto& p : periodes) {
    if (p.iban.empty()) continue;
    auto [it, added] = parIban.try_emplace(p.iban);
    if (added) ordreIbans.push_back(p.iban);
    it->second.push_back(&p);
  }

  std::unordered_set<std::string> marques;
  for (const std::string& iban : ordreIbans) {
    const auto& canaux = parIban[iban];
    if (canaux.size() < 2) continue;
    dm.LogOperation("INFO", "  IBAN " + iban + " : " + std::to_string(canaux.size()) + " account_id détectés");
    for (const Periode* p : canaux)
      dm.LogOperation("INFO", "    account_id=" + p->acc + " période " + FrenchDate(p->debut) + " → " +
                                  FrenchDate(p->fin));
    const Periode* garde = canaux.front();
    for (const Periode* p : canaux) {
      // The channel with the latest last date wins, and on equal dates the one with the greater
      // numeric id. With both ending on 10 March, 120 wins over 95.
      if (p->fin > garde->fin || (p->fin == garde->fin && IdNumerique(p->acc) > IdNumerique(garde->acc)))
        garde = p;
    }
    dm.LogOperation("INFO", "    → GARDE account_id=" + garde->acc + " (" + FrenchDate(garde->debut) + " → " +
                                FrenchDate(garde->fin) + ")");
    for (const Periode* p : canaux) {
      if (p == garde) continue;
      // With 1 to 31 March kept, a channel covering 5 to 20 March is dropped, while one covering
      // 20 February to 20 March stays whole because its February lines are found nowhere else in
      // the kept period.
      if (p->debut < garde->debut || p->fin > garde->fin) {
        dm.LogOperation("INFO", "    → CONSERVE account_id=" + p->acc + " (période complémentaire, non incluse)");
      } else {
        marques.insert(p->acc);
        dm.LogOperation("INFO", "    → SUPPRIME account_id=" + p->acc + " (entièrement inclus dans " + garde->acc + ")");
      }
    }
  }
  if (marques.empty()) {
    dm.LogOperation("INFO", "  Aucun account_id à supprimer");
    return;
  }
  const std::size_t avant = rows.size();
  // A row of a removed channel whose id is stored is no repeat: it brings the bank's later
  // word on that line (a correction), which goes on to the import control and persistence.
  SQLite::Statement enBase(dm.Db(), "SELECT 1 FROM T_ECRITURES WHERE id_bridge = :id");
  std::size_t gardees = 0;
  std::erase_if(rows, [&](const TLigneBancaire& r) {
    if (!marques.count(r.account_id)) return false;
    // SQLite refuses to bind a statement that is still stepping, so it is reset before each use,
    // and again after it to end the read.
    enBase.reset();
    enBase.bind(":id", r.id);
    // The empty id is tested first: a row without one cannot be matched to a stored line and goes
    // with its channel.
    const bool dejaEnregistree = !r.id.empty() && enBase.executeStep();
    enBase.reset();
    if (dejaEnregistree) ++gardees;
    return !dejaEnregistree;
  });
  dm.LogOperation("INFO", "  Total : " + std::to_string(avant - rows.size()) +
                              " écritures supprimées de FDMemTable1 (" + std::to_string(marques.size()) +
                              " account_id éliminés)");
  if (gardees > 0)
    dm.LogOperation("INFO", "  " + std::to_string(gardees) +
                                " ecriture(s) deja enregistree(s) gardee(s) pour le suivi des corrections de la banque");
}

// Leaves one active channel for each IBAN that has several among its stored lines, and enters the
// others in T_ACCOUNTS_DESACTIVES. Later runs then skip those channels while another one is
// active. It has to follow the persistence, because a channel new in this run is seen only once
// its lines are stored.
void DetecterEtDesactiverAccountIdInferieurs(TDataModule1& dm) {
  EnsureTableAccountsDesactives(dm);
  TComptesActifs actifs;
  ChargerComptesActifs(dm.FDMemTableaccount, actifs);
  SQLite::Database& db = dm.Db();

  // IBANs with more than one channel not yet deactivated among their stored lines, found
  // channel by channel in the index rather than by grouping every stored line.
  std::vector<std::string> ibans;
  {
    std::unordered_set<std::string> desactives;
    bool desactiveNull = false; // NOT IN a list holding NULL is never true
    SQLite::Statement q(db, "SELECT account_id FROM T_ACCOUNTS_DESACTIVES");
    while (q.executeStep()) {
      if (q.getColumn(0).isNull())
        desactiveNull = true;
      else
        desactives.insert(q.getColumn(0).getString());
    }
    // canauxQ below uses NOT IN on the same table and would find no channel either when the table
    // holds a NULL, so the search is skipped altogether.
    if (!desactiveNull)
      for (const TValeurEnBase& iban : IbansEnBase(db)) {
        int canaux = 0;
        // Stops at the second usable channel; knowing that there is more than one is enough.
        for (const TValeurEnBase& acc : AccountIdsEnBase(db, iban))
          if (acc && !acc->empty() && !desactives.count(*acc) && ++canaux > 1) break;
        if (canaux > 1) ibans.push_back(Trim(iban.value_or(std::string())));
      }
  }
  int nb = 0;
  // MIN(ecriture_id) is the channel's first stored line, so a greater value means that the channel
  // arrived later.
  SQLite::Statement canauxQ(db, "SELECT account_id, MIN(ecriture_id) AS premier FROM T_ECRITURES WHERE iban = :iban "
                                "AND account_id IS NOT NULL AND account_id <> ''   AND account_id NOT IN (SELECT "
                                "account_id FROM T_ACCOUNTS_DESACTIVES) GROUP BY account_id");
  SQLite::Statement itemQ(db, "SELECT item_id FROM T_ECRITURES WHERE account_id = :acc LIMIT 1");
  SQLite::Statement insQ(db, "INSERT OR IGNORE INTO T_ACCOUNTS_DESACTIVES (account_id, iban, item_id, "
                             "garde_account_id,  date_desactivation, motif, nb_ecritures_purgees) VALUES (:acc, "
                             ":iban, :item, :garde, :dt, :motif, :nb)");
  for (const std::string& iban : ibans) {
    struct Canal {
      std::string acc;
      std::int64_t premier;
    };
    std::vector<Canal> canaux;
    canauxQ.reset();
    canauxQ.bind(":iban", iban);
    while (canauxQ.executeStep())
      canaux.push_back({Trim(TexteColonne(canauxQ.getColumn(0))), canauxQ.getColumn(1).getInt64()});
    canauxQ.reset();
    // garde starts at index 0 and needs at least one channel.
    if (canaux.empty()) continue;
    std::size_t garde = 0;
    for (std::size_t k = 1; k < canaux.size(); ++k) {
      const bool actif = actifs.count(canaux[k].acc) != 0;
      const bool gardeActif = actifs.count(canaux[garde].acc) != 0;
      if ((actif && !gardeActif) || (actif == gardeActif && canaux[k].premier > canaux[garde].premier)) garde = k;
    }
    const std::string gardeAcc = canaux[garde].acc;
    for (const Canal& c : canaux) {
      if (c.acc.empty() || c.acc == gardeAcc) continue;
      std::string item;
      itemQ.reset();
      itemQ.bind(":acc", c.acc);
      // The item is informative: without one the deactivation is recorded with an empty text.
      if (itemQ.executeStep()) item = TexteColonne(itemQ.getColumn(0));
      itemQ.reset();
      insQ.reset();
      insQ.bind(":acc", c.acc);
      insQ.bind(":iban", iban);
      insQ.bind(":item", item);
      insQ.bind(":garde", gardeAcc);
      insQ.bind(":dt", DateHeureTexte(Now()));
      insQ.bind(":motif", "Doublon de canal : remplace par " + gardeAcc +
                              " (canal actif chez Bridge / arrive le plus recemment) sur le meme IBAN");
      // No stored line is deleted by this function, so the count of purged lines is written as 0.
      insQ.bind(":nb", 0);
      insQ.exec();
      dm.LogOperation("WARN", "DESACTIVATION account_id=" + c.acc + " (IBAN " + iban + ", item " + item +
                                  ") -> garde=" + gardeAcc + ", 0 ecriture(s) en doublon purgee(s)");
      ++nb;
    }
  }
  if (nb > 0)
    dm.LogOperation("WARN", "Controle doublons account_id : " + std::to_string(nb) +
                                " account_id desactive(s) - detail dans T_ACCOUNTS_DESACTIVES");
  else
    dm.LogOperation("INFO", "Controle doublons account_id : RAS (aucun IBAN multi-account actif)");
}

void PersisterStatutDerniereSync(TDataModule1& dm, int ANbEcritures, const QDateTime& ADateSync) {
  if (!dm.Connected() || !ColonneSociete(dm, "derniere_sync_nb")) return;
  // A run without new lines must not overwrite the count and date of the last one that brought
  // some; synchroniser_tout shows those again.
  if (ANbEcritures <= 0) {
    dm.LogOperation("INFO", "Statut derniere synchronisation conserve : 0 nouvelle ecriture");
    return;
  }
  // The table holds the company's single row.
  SQLite::Statement q(dm.Db(), "UPDATE T_IDENTIFICATION_SOCIETE SET derniere_sync_nb = :nb, derniere_sync_date = :dt");
  q.bind(":nb", ANbEcritures);
  q.bind(":dt", DateHeureTexte(ADateSync));
  q.exec();
}

void ChargerStatutDerniereSync(TDataModule1& dm, int& ANbEcritures, QDateTime& ADateSync) {
  // Both results are reset before any early return, so the caller gets 0 and an invalid date when
  // nothing is stored.
  ANbEcritures = 0;
  ADateSync = QDateTime();
  if (!dm.Connected() || !ColonneSociete(dm, "derniere_sync_nb")) return;
  SQLite::Statement q(dm.Db(), "SELECT derniere_sync_nb, derniere_sync_date FROM T_IDENTIFICATION_SOCIETE LIMIT 1");
  if (!q.executeStep()) return;
  ANbEcritures = q.getColumn(0).isNull() ? 0 : q.getColumn(0).getInt();
  const std::string texte = Trim(TexteColonne(q.getColumn(1)));
  // The program's own form first (dd/mm/yyyy hh:nn:ss), then the stored one by position.
  QDateTime t = QDateTime::fromString(QString::fromStdString(texte), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
  // The 19 characters cover the furthest position read below, the seconds at 17 and 18. The
  // character at position 10 is not tested, so a space and a "T" both pass.
  if (!t.isValid() && texte.size() >= 19 && texte[4] == '-' && texte[7] == '-') {
    // Reads exactly n characters as a number. An unreadable date part makes ok false and rejects
    // the text, while an unreadable time part counts as 0: "2024-03-05 xx:10:00" gives 00:10:00 on
    // 5 March.
    auto nombre = [&](std::size_t from, std::size_t n, bool zeroSiInvalide, bool& ok) {
      int v = 0;
      const auto r = std::from_chars(texte.data() + from, texte.data() + from + n, v);
      if (r.ec != std::errc() || r.ptr != texte.data() + from + n) {
        if (!zeroSiInvalide) ok = false;
        return 0;
      }
      return v;
    };
    bool ok = true;
    const int an = nombre(0, 4, false, ok), mois = nombre(5, 2, false, ok), jour = nombre(8, 2, false, ok);
    const int h = nombre(11, 2, true, ok), mi = nombre(14, 2, true, ok), s = nombre(17, 2, true, ok);
    if (ok && QDate::isValid(an, mois, jour) && QTime::isValid(h, mi, s)) t = QDateTime(QDate(an, mois, jour), QTime(h, mi, s));
  }
  // A text that fits neither form leaves the date invalid, while the count read above still
  // stands.
  if (t.isValid()) ADateSync = t;
}

// Fills AMem with one row for each IBAN, its import with the highest import_id, newest date first.
// The LEFT JOIN keeps an IBAN that has no row in T_COMPTES, with blank bank and holder.
void ChargerDerniereSyncParCompte(TDataModule1& dm, MemTable<TDerniereSyncCompte>* AMem) {
  if (!AMem || !dm.Connected() || !dm.dossier_TableExists("T_HISTORIQUE_IMPORTS")) return;
  if (!AMem->active) AMem->Open();
  // Emptied after the checks above: when one of them fails, the caller's rows stay as they were.
  AMem->EmptyDataSet();
  SQLite::Statement q(dm.Db(),
                      "SELECT h.import_id, h.iban, c.nom_banque, c.client_raison_sociale, h.date_import, "
                      "h.heure_import, h.nb_ecritures_inserees, h.account_id FROM T_HISTORIQUE_IMPORTS h INNER JOIN "
                      "(SELECT iban, MAX(import_id) AS max_id FROM T_HISTORIQUE_IMPORTS GROUP BY iban) derniers ON "
                      "derniers.max_id = h.import_id LEFT JOIN T_COMPTES c ON c.iban = h.iban ORDER BY h.date_import "
                      "DESC, h.heure_import DESC");
  while (q.executeStep()) {
    TDerniereSyncCompte r;
    r.import_id = q.getColumn(0).getInt64();
    r.iban = TexteColonne(q.getColumn(1));
    r.nom_banque = TexteColonne(q.getColumn(2));
    r.client_raison = TexteColonne(q.getColumn(3));
    if (!q.getColumn(4).isNull()) r.date_import = ParseIsoDate(q.getColumn(4).getString());
    r.heure_import = TexteColonne(q.getColumn(5));
    r.nb_ecritures = q.getColumn(6).isNull() ? 0 : q.getColumn(6).getInt();
    r.account_id = TexteColonne(q.getColumn(7));
    AMem->rows.push_back(std::move(r));
  }
}

namespace {

long long DernierImport(SQLite::Database& db) {
  // MAX over an empty table gives NULL, which COALESCE turns into 0, so a mark set before any
  // import lets every later one count.
  SQLite::Statement q(db, "SELECT COALESCE(MAX(import_id), 0) FROM T_HISTORIQUE_IMPORTS");
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

// The point is kept in its own row: a purged or reworded log cannot move it.
void EcrireMarqueRapport(TDataModule1& dm, long long AImport) {
  // The fixed rapport_id 1 makes OR REPLACE overwrite the same row each time, so the table holds a
  // single mark from here.
  SQLite::Statement q(dm.Db(), "INSERT OR REPLACE INTO T_RAPPORT_SYNC (rapport_id, dernier_import_id, date_rapport) "
                               "VALUES (1, :id, :d)");
  q.bind(":id", static_cast<int64_t>(AImport));
  q.bind(":d", DateHeureTexte(Now()));
  q.exec();
  dm.LogOperation("RAPPORT_SYNC", schema::kMarqueRapportJournal + std::to_string(AImport), "INFO", "Form2");
}

} // namespace

// Counts the lines inserted by imports after the mark. With the mark at 40, import 41 with 12
// lines and import 42 with 3, the result is 15.
int EcrituresSansRapport(TDataModule1& dm) {
  if (!dm.Connected()) return 0;
  SQLite::Database& db = dm.Db();
  SQLite::Statement point(db, "SELECT dernier_import_id FROM T_RAPPORT_SYNC WHERE rapport_id = 1");
  if (!point.executeStep()) {
    // Without a mark, one is set at the newest import and 0 is returned, so the imports made
    // before the first call are not announced as new. This query can therefore write to the
    // database.
    EcrireMarqueRapport(dm, DernierImport(db));
    return 0;
  }
  const std::int64_t depuis = point.getColumn(0).getInt64();
  SQLite::Statement q(db, "SELECT COALESCE(SUM(nb_ecritures_inserees), 0) FROM T_HISTORIQUE_IMPORTS WHERE import_id > :id");
  q.bind(":id", static_cast<int64_t>(depuis));
  return q.executeStep() ? q.getColumn(0).getInt() : 0;
}

// The mark goes to the newest import at the moment of the call, so everything imported up to then
// leaves the count of EcrituresSansRapport.
void MarquerRapportEnvoye(TDataModule1& dm) {
  if (dm.Connected()) EcrireMarqueRapport(dm, DernierImport(dm.Db()));
}

bool EnvoyerMailLienBridge(TDataModule1& dm, const std::string& AEmailClient, const std::string& ANomClient,
                           const std::string& ALienBridge) {
  // The error text stays local: the caller learns just success or failure, and details can reach
  // it only through the log routine passed along.
  std::string erreur;
  return TOKMail::EnvoyerMailLienBridge(ConnectionOf(dm), AEmailClient, ANomClient, ALienBridge, erreur,
                                        dm.LogProc());
}

bool EnvoyerRapportSynchronisation(TDataModule1& dm, bool ASucces, int ANbEcritures, const QDateTime& ADebutSync,
                                   const QDateTime& AFinSync, const std::string& ADetail,
                                   const std::string& AAlertesConsentement) {
  std::string erreur;
  return TOKMail::EnvoyerRapportSynchronisation(ConnectionOf(dm), ASucces, ANbEcritures, ADebutSync, AFinSync,
                                                ADetail, AAlertesConsentement, erreur, dm.LogProc());
}

// Channels that fail do not stop the run: they are listed in the result, which then is no success.
// An exception, such as an error of the persistence, passes through to the caller and no result is
// returned.
TBilanSynchro synchroniser_tout(TDataModule1& dm, const std::string& xtoken, int AMaxRows) {
  TBilanSynchro bilan;
  dm.LogOperation("INFO", "=== Début synchroniser_tout ===");
  // Traiter_FDMemTable1 adds to this counter, so it has to start at zero for the figure to be that
  // of this run.
  dm.FTotalNouvellesEcritures = 0;
  dm.NotifierProgress("Initialisation...");
  // Zero or a negative limit means the default one.
  const int maxRows = AMaxRows <= 0 ? kLignesMaxSynchro : AMaxRows;
  dm.EnsureBridgeMemTablesOpen();
  dm.FDMemTable1.EmptyDataSet();
  SQLite::Database& db = dm.Db();
  // The steps below look up T_ECRITURES by IBAN, channel or service id, some of them once for each
  // buffer row.
  EnsureIndexesEcritures(db);

  bool premiere = false;
  {
    // Whether any line is stored, without counting them all.
    SQLite::Statement q(db, "SELECT EXISTS (SELECT 1 FROM T_ECRITURES)");
    premiere = q.executeStep() && q.getColumn(0).getInt64() == 0;
  }
  if (premiere) dm.LogOperation("INFO", "Première synchro → obsolètes inclus automatiquement");

  dm.LogOperation("INFO", "=== Rafraîchissement liste comptes Bridge ===");
  dm.NotifierProgress("Récupération de la liste des comptes Bridge...");
  bool sansListe = false;
  if (!liste_compte(dm, xtoken, premiere)) {
    // The run goes on with the list it had, but cannot call itself complete; without one it
    // reads nothing, and says so.
    bilan.ListeComptesRafraichie = false;
    sansListe = dm.FDMemTableaccount.rows.empty();
    dm.LogOperation("SYNCHRO",
                    sansListe ? "Liste des comptes Bridge non lue et aucune liste precedente : aucun compte synchronise"
                              : "Liste des comptes Bridge non rafraichie : synchronisation sur la liste precedente",
                    "ECHEC", "Synchro");
  }

  std::string ligneConnexions;
  if (bilan.ListeComptesRafraichie) {
    // A user created again, or accounts gone from the list, read nothing without a word:
    // the bank connections have to be made again at the service.
    const bool recree = dm.bridge_utilisateur_recree;
    // The flag is consumed here, so the next run does not report the same new user again.
    dm.bridge_utilisateur_recree = false;
    // An account listed without a readable id may be any stored one: none is said gone.
    const bool listeSure = !dm.bridge_comptes_ids_illisibles;
    // With a list that is not sure, manquants stays empty: no account is declared gone and the
    // noted IBANs are left untouched.
    const std::vector<std::string> manquants = listeSure ? IbansPlusListes(dm) : std::vector<std::string>{};
    // Accounts gone while others are still read were closed or lost one by one: the others
    // go on, and the report names the missing ones (an alert the first time).
    const bool toutPerdu = !manquants.empty() && !UnCompteEnregistreLu(dm, manquants);
    // Three cases ask for new connections: a recreated user with stored IBANs missing, a recreated
    // user with an empty account list, or missing IBANs while no stored one is read any more.
    // Three missing and a fourth still read, without a recreated user, is handled below account by
    // account.
    bilan.ConnexionsARefaire = (recree && (!manquants.empty() || dm.FDMemTableaccount.rows.empty())) || toutPerdu;
    if (bilan.ConnexionsARefaire) {
      bilan.IbansPlusLus = manquants;
    } else if (listeSure) {
      // Has to be read before NoterIbansManquants writes the new list, otherwise each newly
      // missing IBAN would look already known and raise no alert.
      const std::vector<std::string> deja = IbansNotesPlusListes(dm);
      if (!manquants.empty()) {
        bilan.ComptesPlusListes = manquants;
        // The remark below names the missing accounts on each run, but the alert is raised just
        // for those absent from the earlier note.
        for (const std::string& iban : manquants)
          if (std::find(deja.begin(), deja.end(), iban) == deja.end())
            bilan.AlertesComptes.push_back(AlerteCompteManquant(dm, iban));
        const std::string ligne = "Comptes que Bridge ne liste plus (compte clos ou connexion supprimee), non "
                                  "synchronises : IBAN " + Join(manquants, ", ");
        bilan.Remarques.push_back(ligne);
        dm.LogOperation("SYNCHRO", ligne, "ALERTE", "Synchro");
      }
      // A night that asks for every connection again is no alert of one account: one still
      // missing once the others are back is alerted then.
      NoterIbansManquants(dm, deja, manquants);
    }
    if (bilan.ConnexionsARefaire) {
      // Kept outside this block because the final detail text repeats it.
      ligneConnexions = recree ? "Utilisateur Bridge cree a nouveau au service, sans connexion bancaire : "
                               : "Comptes enregistres que Bridge ne liste plus : ";
      ligneConnexions += "les connexions bancaires doivent etre refaites";
      ligneConnexions += bilan.IbansPlusLus.empty() ? std::string(" (aucun compte enregistre)")
                                                   : " ; IBAN plus lu(s) : " + Join(bilan.IbansPlusLus, ", ");
      dm.LogOperation("SYNCHRO", ligneConnexions, "ECHEC", "Synchro");
    }
    // Listed accounts left out of this run (damaged in the answer, cards not told apart).
    for (const std::string& ligne : dm.bridge_comptes_ecartes) {
      // Entered as incomplete channels, which also keeps the run from counting as a success.
      bilan.CanauxIncomplets.push_back(ligne);
      dm.LogOperation("SYNCHRO", ligne, "ECHEC", "Synchro");
    }
  }

  TComptesActifs actifs;
  ChargerComptesActifs(dm.FDMemTableaccount, actifs);
  dm.LogOperation("INFO", "=== Début synchronisation ===");
  // Starts as the caller's token and is replaced by the one a fetch returns, so later channels
  // continue with it.
  std::string token = xtoken;

  std::vector<std::string> ibans;
  {
    std::unordered_set<std::string> vus, sansIban;
    for (const auto& c : dm.FDMemTableaccount.rows) {
      if (!c.IBAN.empty() && vus.insert(c.IBAN).second) ibans.push_back(c.IBAN);
      // A loan or some savings: listed, never fetched, and said so once per run.
      if (c.IBAN.empty() && sansIban.insert(c.ID).second)
        dm.LogOperation("INFO", "Compte sans IBAN non synchronise : account_id=" + c.ID + " ; " + c.Nom + " ; type=" +
                                    c.TypeCompte + " ; banque=" + c.Banque);
    }
    // Sorted without regard to ASCII case, which gives the progress messages a steady order
    // whatever order the service lists the accounts in.
    std::stable_sort(ibans.begin(), ibans.end(),
                     [](const std::string& a, const std::string& b) { return UpperAscii(a) < UpperAscii(b); });
  }

  // The set of channels names the fetches that failed; the set of IBANs decides what is withheld,
  // since channels of one IBAN share their starting point.
  std::unordered_set<std::string> canauxIncomplets, ibansIncomplets;
  if (bilan.ListeComptesRafraichie)
    ibansIncomplets.insert(dm.bridge_ibans_ecartes.begin(), dm.bridge_ibans_ecartes.end());
  std::vector<TLigneBancaire> suppressions; // withdrawn lines reported by complete channels
  SQLite::Statement sinceQ(db, "SELECT MAX(updated_at) AS upd FROM T_ECRITURES WHERE iban = :iban");
  // Lines the bank changed or withdrew move the starting point too, without being inserted.
  SQLite::Statement vuQ(db, "SELECT dernier_updated_at FROM T_COMPTES WHERE iban = :iban");
  // Only whether the channel has stored lines matters: no count of them.
  SQLite::Statement nbQ(db, "SELECT EXISTS (SELECT 1 FROM T_ECRITURES WHERE account_id = :acc)");
  const std::size_t n = ibans.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& iban = ibans[i];
    dm.NotifierProgress("Synchronisation IBAN " + iban + " (" + std::to_string(i + 1) + "/" + std::to_string(n) +
                        ")...");
    std::string since;
    sinceQ.reset();
    sinceQ.bind(":iban", iban);
    if (sinceQ.executeStep()) since = TexteColonne(sinceQ.getColumn(0));
    sinceQ.reset();
    // dernier_updated_at is consulted only when stored lines gave a date. Without one, the IBAN
    // stays a bootstrap even if T_COMPTES holds an instant.
    if (!since.empty()) {
      vuQ.reset();
      vuQ.bind(":iban", iban);
      if (vuQ.executeStep()) {
        const std::string vu = TexteColonne(vuQ.getColumn(0));
        // Compared as text, so both values need the same sortable form. Lines up to 2024-03-01 and
        // an account at 2024-03-04 give a start at 2024-03-04.
        if (vu > since) since = vu;
      }
      vuQ.reset();
    }
    dm.LogOperation("INFO", "");
    if (since.empty())
      dm.LogOperation("INFO", "--- IBAN " + iban + " : BOOTSTRAP (jamais synchronisé) ---");
    else
      dm.LogOperation("INFO", "--- IBAN " + iban + " : INCREMENTAL since=" + since + " ---");

    std::unordered_set<std::string> traites; // a channel listed twice is fetched once
    std::vector<std::string> canauxLaissesDeCote; // listed channels left out (IGNORE, FILTRE)
    bool canalLuEnEntier = false;                 // some channel of the IBAN was read whole
    // A copy: the fetch may refill the account list while we walk it.
    const std::vector<TCompteBridge> comptes = dm.FDMemTableaccount.rows;
    for (const TCompteBridge& c : comptes) {
      // Inserting into traites is the last test, so just the channels of this IBAN are recorded.
      if (c.IBAN != iban || c.ID.empty() || !traites.insert(c.ID).second) continue;
      const std::string& acc = c.ID;
      if (EstAccountIdDesactive(dm, acc)) {
        // A deactivated channel is skipped only while another stored channel of the IBAN is still
        // active at the service. Otherwise the IBAN would receive nothing more, so this one is
        // taken up again.
        if (AutreCanalActifEnBase(db, iban, acc, actifs)) {
          dm.LogOperation("INFO", "  FILTRE account_id=" + acc +
                                      " (desactive - doublon de canal, cf. T_ACCOUNTS_DESACTIVES)");
          canauxLaissesDeCote.push_back(acc);
          continue;
        }
        dm.LogOperation("WARN", "  REPRISE account_id=" + acc + " : desactive, mais aucun autre canal actif chez "
                                    "Bridge pour IBAN " + iban + " ; il redevient le canal synchronise.");
        ReactiverAccountId(dm, acc);
      }
      // Holds 0 or 1, as EXISTS returns it, and not the number of lines.
      std::int64_t nbCompte = 0;
      nbQ.reset();
      nbQ.bind(":acc", acc);
      if (nbQ.executeStep()) nbCompte = nbQ.getColumn(0).getInt64();
      nbQ.reset();

      TResultatFetch r;
      // A channel with stored lines is read from since. One without is read from scratch if the
      // IBAN is new, left out if another stored channel is still active, and otherwise read from
      // scratch as the successor of a channel that is gone.
      if (nbCompte > 0) {
        dm.LogOperation("INFO", "  Incrémental account_id=" + acc + " since=" + since);
        r = aggregation_paginated_with_since(dm, token, acc, since, maxRows);
      } else if (since.empty()) {
        dm.LogOperation("INFO", "  Bootstrap account_id=" + acc);
        r = aggregation_paginated_bootstrap(dm, token, acc, maxRows);
      } else if (AutreCanalActifEnBase(db, iban, acc, actifs)) {
        dm.LogOperation("INFO", "  IGNORE account_id=" + acc +
                                    " (canal redondant : un autre canal déjà importé est encore actif chez Bridge "
                                    "pour IBAN " + iban + ")");
        canauxLaissesDeCote.push_back(acc);
        continue;
      } else {
        dm.LogOperation("INFO", "  Bootstrap account_id=" + acc +
                                    " (nouveau canal sur IBAN existant : aucun autre canal actif ; controle J-2 / "
                                    "jumeaux a l'import)");
        r = aggregation_paginated_bootstrap(dm, token, acc, maxRows);
      }
      // A fetch that returns no token leaves the current one in use.
      if (!r.token.empty()) token = r.token; // the refused one is of no use to later channels
      if (!r.Complet()) {
        // One incomplete channel is enough to withhold the whole IBAN, even if its other channels
        // were read to the end. The loop goes on, so that their failures are reported as well.
        canauxIncomplets.insert(acc);
        ibansIncomplets.insert(iban);
        const std::string ligne = "Canal account_id=" + acc + " (IBAN " + iban + ") incomplet : " + LibelleFin(r) +
                                  " (" + std::to_string(r.lignes) + " ligne(s) recue(s), non enregistree(s))";
        bilan.CanauxIncomplets.push_back(ligne);
        dm.LogOperation("SYNCHRO", ligne, "ECHEC", "Synchro");
      } else {
        canalLuEnEntier = true;
        for (TLigneBancaire& s : r.suppressions) suppressions.push_back(std::move(s));
      }
    }
    // Covers an IBAN whose listed channels were all left out, which would otherwise pass without a
    // word. An incomplete IBAN already has its own line and is not reported twice.
    if (!canauxLaissesDeCote.empty() && !canalLuEnEntier && !ibansIncomplets.count(iban)) {
      // The channel kept in their place is not among this IBAN's listed channels.
      const std::string ligne = "IBAN " + iban + " non synchronise : canal(aux) account_id=" + Join(canauxLaissesDeCote, ", ") +
                                " laisse(s) de cote et aucun autre canal de cet IBAN lu chez Bridge";
      bilan.IbansNonSynchronises.push_back(ligne);
      dm.LogOperation("SYNCHRO", ligne, "ECHEC", "Synchro");
    }
  }

  dm.LogOperation("INFO", "=== Post-traitement (chevauchement + persistance) ===");
  dm.LogOperation("INFO", "Total FDMemTable1 cumulé : " + std::to_string(dm.FDMemTable1.rows.size()));

  if (!ibansIncomplets.empty()) {
    // Storing the rest of such an IBAN would move its shared starting point past the lines
    // the incomplete channel never brought.
    const std::size_t avant = dm.FDMemTable1.rows.size();
    std::erase_if(dm.FDMemTable1.rows, [&](const TLigneBancaire& r) {
      return canauxIncomplets.count(r.account_id) != 0 || ibansIncomplets.count(r.iban) != 0;
    });
    // A complete channel may have brought withdrawals for an IBAN that another channel left
    // incomplete. They are held back together with its lines.
    std::erase_if(suppressions, [&](const TLigneBancaire& r) { return ibansIncomplets.count(r.iban) != 0; });
    dm.LogOperation("SYNCHRO",
                    "IBAN non enregistre(s) dans cette synchronisation (canal incomplet) : " +
                        std::to_string(ibansIncomplets.size()) + " IBAN, " +
                        std::to_string(avant - dm.FDMemTable1.rows.size()) + " ligne(s) retiree(s) de FDMemTable1",
                    "ECHEC", "Synchro");
  }

  dm.mode_persistance = "INCREMENTAL";
  dm.NotifierProgress("Nettoyage des account_id redondants...");
  // Comes after the removal above, so a partly read channel can neither be the one kept nor make
  // another look redundant.
  NettoyerFDMemTable1AccountIdRedondants(dm);
  dm.LogOperation("INFO", "Total FDMemTable1 après nettoyage : " + std::to_string(dm.FDMemTable1.rows.size()));

  dm.NotifierProgress("Controle du nouveau canal (J-" + std::to_string(kToleranceNouveauCanalJours) +
                      " et jumeaux)...");
  std::vector<std::string> journal;
  TIdsBridge origines;
  TSuiviJumeaux jumeaux;
  // Set before the import control runs, which matches the withdrawals to stored lines through this
  // pointer. suppressions must not be refilled afterwards.
  jumeaux.Retraits = &suppressions;
  // Removes rows from the buffer and also fills origines and jumeaux, which the persistence needs;
  // it has to run before Traiter_FDMemTable1.
  const int retirees = FiltrerNouveauCanalAvantImport(db, dm.FDMemTable1, kToleranceNouveauCanalJours, &journal,
                                                      &origines, &jumeaux);
  for (const std::string& ligne : journal) dm.LogOperation("NOUVEAU_CANAL", ligne, "INFO", "Synchro");
  if (retirees > 0)
    dm.LogOperation("INFO", "Controle nouveau canal : " + std::to_string(retirees) +
                                " ecriture(s) non importee(s). Total FDMemTable1 : " +
                                std::to_string(dm.FDMemTable1.rows.size()));

  dm.NotifierProgress("Persistance des écritures en base...");
  TOptionsTraitement options;
  // The options hold plain pointers to locals of this function, which live until the call below
  // has returned.
  options.OriginesGardees = &origines;
  options.Suppressions = &suppressions;
  options.Jumeaux = &jumeaux;
  options.Remarques = &bilan.Remarques;
  // The result is not used: the count is taken from FTotalNouvellesEcritures, which changes only
  // after the commit.
  Traiter_FDMemTable1(dm, "", "", "", options);

  dm.NotifierProgress("Controle des account_id en doublon...");
  // Runs now because a channel stored for the first time just above may make an older one of the
  // same IBAN redundant.
  DetecterEtDesactiverAccountIdInferieurs(dm);

  dm.NotifierProgress("Finalisation...");
  if (dm.FTotalNouvellesEcritures > 0) {
    dm.FDateDerniereSync = Now();
    PersisterStatutDerniereSync(dm, dm.FTotalNouvellesEcritures, dm.FDateDerniereSync);
  } else {
    int nbStocke = 0;
    QDateTime dateStockee;
    ChargerStatutDerniereSync(dm, nbStocke, dateStockee);
    // Shows the date of the last run that brought lines, or an invalid date if none is stored. The
    // count read with it is not used.
    dm.FDateDerniereSync = dateStockee;
    dm.LogOperation("INFO", "0 nouvelle ecriture : statut derniere synchro active conserve");
  }

  bilan.NbNouvellesEcritures = dm.FTotalNouvellesEcritures;
  // Accounts no longer listed while others are still read appear in remarks and alerts but do not
  // make the run fail. The four conditions here do.
  bilan.Succes = bilan.CanauxIncomplets.empty() && bilan.IbansNonSynchronises.empty() &&
                 bilan.ListeComptesRafraichie && !bilan.ConnexionsARefaire;
  if (!bilan.Succes) {
    // Gathers each cause of failure into one text, the connections first, then the account list,
    // the channels and the IBANs left unread.
    std::vector<std::string> parties;
    if (bilan.ConnexionsARefaire) parties.push_back(ligneConnexions);
    if (!bilan.ListeComptesRafraichie)
      parties.push_back(sansListe ? "liste des comptes Bridge non lue, aucun compte synchronise"
                                  : "liste des comptes Bridge non rafraichie");
    for (const auto& l : bilan.CanauxIncomplets) parties.push_back(l);
    for (const auto& l : bilan.IbansNonSynchronises) parties.push_back(l);
    bilan.Detail = "Synchronisation incomplete : " + Join(parties, " ; ");
    dm.LogOperation("SYNCHRO", bilan.Detail, "ECHEC", "Synchro");
  }
  dm.LogOperation("INFO", "");
  dm.LogOperation("INFO", "=== Synchronisation terminée ===");
  return bilan;
}

} // namespace qv
