/*
 * Brings bank entries already stored in T_ECRITURES into line when the bank resends them,
 * withdraws them, or books them under a twin's id. Corriger, Supprimer and ReporterEtat read the
 * stored row through Lire, then write, only report, or do nothing. Exported rows are never written
 * here; Corriger and Supprimer put changes to them in the journal as WARN and in FRemarques.
 * Corriger and ReporterEtat act only on a version newer than the stored updated_at, which the
 * update then replaces. No transaction is opened here, so a caller that needs several writes to
 * stand or fall together must hold one.
 */
#include "sync/BankFollowUp.h"

#include "platform/DateForms.h"
#include "platform/Text.h"

#include <QDateTime>
#include <QString>

namespace qv {

namespace {

// NULL reads as empty text, so a NULL column and an empty received field compare equal in Corriger
// and give no difference.
std::string ColonneTexte(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

// Returns an invalid QDateTime when neither ISO form parses; the caller has to test isValid().
QDateTime InstantIso(const std::string& t) {
  const QString q = QString::fromStdString(Trim(t));
  QDateTime d = QDateTime::fromString(q, Qt::ISODateWithMs);
  if (!d.isValid()) d = QDateTime::fromString(q, Qt::ISODate);
  return d;
}

} // namespace

// Strictly newer: equal stamps give false, so the same version is not applied twice. Instants are
// compared, not text: "2024-05-01T12:00:00+02:00" is 10:00 UTC, hence older than
// "2024-05-01T11:00:00Z", though its text sorts higher. If either side does not parse, plain text
// order decides, so a filled stamp beats an empty one.
bool UpdatedAtPlusRecent(const std::string& A, const std::string& B) {
  const QDateTime a = InstantIso(A), b = InstantIso(B);
  if (a.isValid() && b.isValid()) return a > b;
  return A > B;
}

// The statements are prepared once and reused for each entry, so the tables and columns they name
// must exist before construction. In FLire an entry counts as exported once any of its three
// export columns holds more than spaces; COALESCE is needed there because one NULL would turn the
// whole concatenation into NULL.
SuiviBanque::SuiviBanque(SQLite::Database& ADb, std::vector<TLigneJournal>& AJournal)
    : FJournal(AJournal), FLire(ADb, "SELECT ecriture_id, iban, updated_at, amount, amount_txt, date_ecriture, "
                                     "description, provider_description, value_date, COALESCE(future, 0), "
                                     "COALESCE(deleted, 0), TRIM(COALESCE(date_export, '') || COALESCE(heure_export, '') "
                                     "|| COALESCE(user_export, '')) <> '' FROM T_ECRITURES WHERE id_bridge = :id"),
      FCorrection(ADb, "SELECT 1 FROM T_CORRECTIONS_CARTES WHERE id_bridge = :id"),
      FMajLigne(ADb, "UPDATE T_ECRITURES SET amount = :amount, amount_txt = :amount_txt, date_ecriture = "
                     ":date_ecriture, date_iso = :date_iso, description = :description, provider_description = "
                     ":provider_description, booking_date = :booking_date, transaction_date = :transaction_date, "
                     "value_date = :value_date, future = :future, updated_at = :updated_at, deleted = 0, "
                     "deleted_date = NULL WHERE ecriture_id = :id"),
      FMajCorrigee(ADb, "UPDATE T_ECRITURES SET date_iso = :date_iso, booking_date = :booking_date, "
                        "transaction_date = :transaction_date, future = :future, updated_at = :updated_at, "
                        "deleted = 0, deleted_date = NULL WHERE ecriture_id = :id"),
      FMajCorrection(ADb, "UPDATE T_CORRECTIONS_CARTES SET ancienne_date_ecriture = :date, ancienne_date_valeur "
                          "= :valeur, ancien_libelle_original = :original, ancien_libelle_bridgeio = :bridgeio, "
                          "ancien_montant = :montant WHERE id_bridge = :id"),
      FSupprimer(ADb, "UPDATE T_ECRITURES SET deleted = 1, deleted_date = :dt WHERE ecriture_id = :id"),
      FComptabiliser(ADb, "UPDATE T_ECRITURES SET future = 0, booking_date = :booking_date, transaction_date = "
                          ":transaction_date, updated_at = :updated_at WHERE ecriture_id = :id") {}

// Returns false, with AEnBase untouched, when no row has this id_bridge. Otherwise
// AEnBase.ecriture_id is the key the updates use.
bool SuiviBanque::Lire(const std::string& AId, TLigneEnBase& AEnBase) {
  FLire.reset();
  FLire.bind(":id", AId);
  const bool trouvee = FLire.executeStep();
  if (trouvee) {
    AEnBase.ecriture_id = FLire.getColumn(0).getInt64();
    AEnBase.iban = ColonneTexte(FLire.getColumn(1));
    AEnBase.updated_at = ColonneTexte(FLire.getColumn(2));
    AEnBase.amount = FLire.getColumn(3).getDouble();
    AEnBase.amount_txt = ColonneTexte(FLire.getColumn(4));
    AEnBase.date_ecriture = ColonneTexte(FLire.getColumn(5));
    AEnBase.description = ColonneTexte(FLire.getColumn(6));
    AEnBase.provider_description = ColonneTexte(FLire.getColumn(7));
    AEnBase.value_date = ColonneTexte(FLire.getColumn(8));
    AEnBase.future = FLire.getColumn(9).getInt() != 0;
    AEnBase.deleted = FLire.getColumn(10).getInt() != 0;
    AEnBase.exportee = FLire.getColumn(11).getInt() != 0;
  }
  // The values are copied out by now; resetting ends the read, so no open cursor remains while the
  // same row is updated.
  FLire.reset();
  return trouvee;
}

// False means the entry is not stored or the received version is not newer. True means it was
// dealt with, even if an exported row was only reported.
bool SuiviBanque::Corriger(const TLigneBancaire& ARecue, const std::string& ADateEcriture) {
  TLigneEnBase enBase;
  if (!Lire(ARecue.id, enBase) || !UpdatedAtPlusRecent(ARecue.updated_at, enBase.updated_at)) return false;
  std::vector<std::string> ecarts;
  if (ToCents(ARecue.amount) != ToCents(enBase.amount))
    ecarts.push_back("montant " + FormatFixed2(enBase.amount) + " -> " + FormatFixed2(ARecue.amount));
  if (ADateEcriture != enBase.date_ecriture) ecarts.push_back("date " + enBase.date_ecriture + " -> " + ADateEcriture);
  if (ARecue.description != enBase.description || ARecue.provider_description != enBase.provider_description)
    ecarts.push_back("libelle '" + enBase.description + "' -> '" + ARecue.description + "'");
  if (ARecue.value_date != enBase.value_date)
    ecarts.push_back("date de valeur " + enBase.value_date + " -> " + ARecue.value_date);
  if (ARecue.future != enBase.future)
    ecarts.push_back(std::string("a venir ") + (enBase.future ? "1" : "0") + " -> " + (ARecue.future ? "1" : "0"));
  // Both update statements set deleted back to 0, so a newer version revives a row marked as
  // deleted.
  if (enBase.deleted) ecarts.push_back("de nouveau presente par la banque");
  const std::string quoi = "id=" + ARecue.id + " (IBAN " + enBase.iban + ", " + enBase.date_ecriture + ", " +
                           FormatFixed2(enBase.amount) + ", " + enBase.description + ")";
  if (enBase.exportee) {
    if (!ecarts.empty()) {
      const std::string m = "Ecriture deja exportee modifiee par la banque, conservee telle quelle : " + quoi +
                            " : " + Join(ecarts, ", ");
      FJournal.push_back({"WARN", m});
      FRemarques.push_back(m);
    }
    return true;
  }
  FCorrection.reset();
  FCorrection.bind(":id", ARecue.id);
  const bool corrigee = FCorrection.executeStep();
  FCorrection.reset();
  // A corrected entry keeps its own amount, labels, entry date and value date: FMajCorrigee writes
  // only the other dates, the future flag and updated_at.
  if (corrigee) {
    // The user's correction stays on top; what it restores becomes the bank's new word.
    FMajCorrection.reset();
    FMajCorrection.bind(":date", ADateEcriture);
    FMajCorrection.bind(":valeur", ARecue.value_date);
    FMajCorrection.bind(":original", ARecue.provider_description);
    FMajCorrection.bind(":bridgeio", ARecue.description);
    FMajCorrection.bind(":montant", ARecue.amount);
    FMajCorrection.bind(":id", ARecue.id);
    FMajCorrection.exec();
    Lier(FMajCorrigee, ARecue, enBase.ecriture_id, false, ADateEcriture);
    FMajCorrigee.exec();
  } else {
    Lier(FMajLigne, ARecue, enBase.ecriture_id, true, ADateEcriture);
    FMajLigne.exec();
  }
  // The update above runs even without a listed difference, because updated_at must advance or the
  // same version would look newer next time. Only the journal line depends on ecarts.
  if (!ecarts.empty())
    FJournal.push_back({"INFO", std::string("Ecriture mise a jour par la banque") +
                                    (corrigee ? " (correction carte conservee)" : "") + " : " + quoi + " : " +
                                    Join(ecarts, ", ")});
  ++FMisesAJour;
  return true;
}

// Returns the IBAN concerned in all cases: the stored one, or the received one when the entry is
// not stored. A filled AIdEnBase names the stored twin to mark in place of ARetiree.id.
std::string SuiviBanque::Supprimer(const TLigneBancaire& ARetiree, const std::string& AInstant,
                                   const std::string& AIdEnBase) {
  const std::string& id = AIdEnBase.empty() ? ARetiree.id : AIdEnBase;
  TLigneEnBase enBase;
  if (!Lire(id, enBase)) return ARetiree.iban;
  // Leaving here keeps the first deleted_date and avoids a second journal line and count.
  if (enBase.deleted) return enBase.iban;
  std::string quoi = "id=" + id + " (IBAN " + enBase.iban + ", " + enBase.date_ecriture + ", " +
                     FormatFixed2(enBase.amount) + ", " + enBase.description + ")";
  if (!AIdEnBase.empty()) quoi += ", retiree sous l'id " + ARetiree.id + " de son jumeau d'un autre canal";
  if (enBase.exportee) {
    const std::string m = "Ecriture deja exportee supprimee par la banque, conservee : " + quoi;
    FJournal.push_back({"WARN", m});
    FRemarques.push_back(m);
    return enBase.iban;
  }
  FSupprimer.reset();
  FSupprimer.bind(":dt", AInstant);
  FSupprimer.bind(":id", static_cast<int64_t>(enBase.ecriture_id));
  FSupprimer.exec();
  FJournal.push_back({"INFO", "Ecriture supprimee par la banque, ecartee des exports : " + quoi});
  ++FSupprimees;
  return enBase.iban;
}

// Marks a stored pending entry as booked when its twin is; the reverse never happens. The row
// takes over the twin's updated_at, so Corriger later accepts the entry's own version only if it
// is newer than that: after a twin stamped 10:00, one stamped 09:00 is refused.
bool SuiviBanque::ReporterEtat(const TLigneBancaire& AJumeau, const std::string& AIdEnBase) {
  TLigneEnBase enBase;
  // Only a pending state moves: the twin's labels are another channel's wording of the
  // movement, and its day and amount are the stored line's.
  if (AJumeau.future || !Lire(AIdEnBase, enBase) || enBase.deleted || enBase.exportee || !enBase.future ||
      !UpdatedAtPlusRecent(AJumeau.updated_at, enBase.updated_at))
    return false;
  FComptabiliser.reset();
  FComptabiliser.bind(":booking_date", AJumeau.booking_date);
  FComptabiliser.bind(":transaction_date", AJumeau.transaction_date);
  FComptabiliser.bind(":updated_at", AJumeau.updated_at);
  FComptabiliser.bind(":id", static_cast<int64_t>(enBase.ecriture_id));
  FComptabiliser.exec();
  FJournal.push_back({"INFO", "Ecriture mise a jour par la banque : id=" + AIdEnBase + " (IBAN " + enBase.iban + ", " +
                                  enBase.date_ecriture + ", " + FormatFixed2(enBase.amount) + ", " +
                                  enBase.description + ") : a venir 1 -> 0, selon son jumeau id=" + AJumeau.id +
                                  " d'un autre canal"});
  ++FMisesAJour;
  return true;
}

// AValeurs must match the statement: true for FMajLigne, false for FMajCorrigee, which lacks those
// parameters, and binding an unknown name throws.
void SuiviBanque::Lier(SQLite::Statement& q, const TLigneBancaire& ARecue, long long AId, bool AValeurs,
                       const std::string& ADateEcriture) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset.
  q.reset();
  if (AValeurs) {
    q.bind(":amount", ARecue.amount);
    q.bind(":amount_txt", ARecue.amount_txt);
    // Bindings survive a reset, so an empty date has to be bound to NULL explicitly; skipping it
    // would write the previous entry's date.
    if (ADateEcriture.empty())
      q.bind(":date_ecriture");
    else
      q.bind(":date_ecriture", ADateEcriture);
    q.bind(":description", ARecue.description);
    q.bind(":provider_description", ARecue.provider_description);
    q.bind(":value_date", ARecue.value_date);
  }
  q.bind(":date_iso", ARecue.date_iso);
  q.bind(":booking_date", ARecue.booking_date);
  q.bind(":transaction_date", ARecue.transaction_date);
  q.bind(":future", ARecue.future ? 1 : 0);
  q.bind(":updated_at", ARecue.updated_at);
  // The cast selects the int64_t overload; where int64_t is long, a long long argument would be
  // ambiguous.
  q.bind(":id", static_cast<int64_t>(AId));
}

} // namespace qv
