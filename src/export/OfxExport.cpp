/*
 * Turns the rows of a loaded selection into OFX statement files, one for each run of rows that
 * share an IBAN. EcrireRelevesOFX scans a run into a TFichier (totals in cents, dates, line ids,
 * row range) and hands EnregistrerFichierMarque a callback that writes the lines from that range.
 * The rows must arrive grouped by IBAN, because one that comes back after another opens a second
 * file. ExporterRelevesOFXSilencieux checks its arguments and turns exceptions into -1 and a text.
 */
#include "export/OfxExport.h"

#include "export/ExportFiles.h"
#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"
#include "store/TexteErreur.h"

#include <cstdint>
#include <exception>

namespace qv {

namespace {

// 2024-03-05 becomes "20240305120000"; with noon as the time, a reader that shifts it by a few
// hours keeps the same day.
std::string OfxDate(const QDate& d) {
  const std::string iso = IsoDate(d); // yyyy-mm-dd for the years 1 to 9999, written without the locale
  if (iso.size() == 10 && iso[4] == '-' && iso[7] == '-')
    return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2) + "120000";
  return d.toString(QStringLiteral("yyyyMMdd")).toStdString() + "120000";
}

// debutRows and finRows bound a half-open range, finRows excluded; amounts are whole cents, so
// long sums gather no rounding error.
struct TFichier {
  std::string iban;
  long long compte_id = 0;
  std::string type_compte;
  QDateTime debut; // DTSERVER: when the file was started
  int nb = 0;
  QDate premier, dernier;
  QDate dtStart, dtEnd; // the period the list covers
  std::int64_t debit = 0, credit = 0;
  std::vector<long long> ids;
  std::size_t debutRows = 0, finRows = 0; // its rows in the selection (lines without IBAN skipped)
};

// The lines of one transaction.
void AjouterTransaction(TLignesAnsi& t, const TLigneExport& r) {
  const QDate jour = r.Date_ecriture.isValid() ? r.Date_ecriture : Today();
  // A debit wins when both are set, and an absent pair gives 0: a debit of 12.50 becomes -1250
  // cents and is written "-12.50"; 0 is written as a CREDIT.
  const std::int64_t montant = !r.debit ? (r.credit ? ToCents(*r.credit) : 0) : -ToCents(*r.debit);
  std::string libelle = Trim(r.libelle_origine);
  if (libelle.empty()) libelle = Trim(r.description);
  libelle = ControlesEnEspaces(std::move(libelle)); // a label on one line

  t.Ajouter("<STMTTRN>");
  t.Ajouter(montant >= 0 ? "<TRNTYPE>CREDIT</TRNTYPE>" : "<TRNTYPE>DEBIT</TRNTYPE>");
  t.Ajouter("<DTPOSTED>" + OfxDate(jour) + "</DTPOSTED>");
  t.Ajouter("<TRNAMT>" + FormatFixed2Cents(montant) + "</TRNAMT>");
  t.Ajouter("<FITID>" + OfxText(r.id_bridge) + "</FITID>");
  // An empty NAME element is refused by readers; a line without label has none.
  if (!libelle.empty()) t.Ajouter("<NAME>" + OfxText(LeftChars(libelle, 32)) + "</NAME>");
  // MEMO carries the whole label, as NAME stops at 32 characters. That cut is made before OfxText,
  // so it cannot split what OfxText writes for one character.
  t.Ajouter("<MEMO>" + OfxText(libelle) + "</MEMO>");
  t.Ajouter("</STMTTRN>");
}

// The whole file, its transactions produced from the selection as it is written.
void AssemblerFichier(TLignesAnsi& l, const TFichier& f, const std::vector<TLigneExport>& ALignes) {
  // The empty line ends the header block; the SGML body starts after it.
  for (const char* s : {"OFXHEADER:100", "DATA:OFXSGML", "VERSION:102", "SECURITY:NONE", "ENCODING:USASCII",
                        "CHARSET:1252", "COMPRESSION:NONE", "OLDFILEUID:NONE", "NEWFILEUID:NONE", "", "<OFX>",
                        "<SIGNONMSGSRSV1>", "<SONRS>", "<STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS>"})
    l.Ajouter(s);
  l.Ajouter("<DTSERVER>" + f.debut.toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() + "</DTSERVER>");
  for (const char* s : {"<LANGUAGE>FRA</LANGUAGE>", "</SONRS>", "</SIGNONMSGSRSV1>", "<BANKMSGSRSV1>", "<STMTTRNRS>",
                        "<TRNUID>1</TRNUID>", "<STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS>", "<STMTRS>",
                        "<CURDEF>EUR</CURDEF>", "<BANKACCTFROM>"})
    l.Ajouter(s);
  l.Ajouter("<BANKID>" + OfxText(MidChars(f.iban, 4, 5)) + "</BANKID>");
  l.Ajouter("<ACCTID>" + OfxText(f.iban) + "</ACCTID>");
  // Any account type other than "savings", an empty one included, is declared CHECKING.
  l.Ajouter(std::string("<ACCTTYPE>") + (SameTextAscii(f.type_compte, "savings") ? "SAVINGS" : "CHECKING") +
              "</ACCTTYPE>");
  l.Ajouter("</BANKACCTFROM>");
  l.Ajouter("<BANKTRANLIST>");
  // Readers require the period of the list.
  l.Ajouter("<DTSTART>" + OfxDate(f.dtStart) + "</DTSTART>");
  l.Ajouter("<DTEND>" + OfxDate(f.dtEnd) + "</DTEND>");
  // Skips the same rows as the scan, so the transactions written match f.nb.
  for (std::size_t k = f.debutRows; k < f.finRows; ++k)
    if (!ALignes[k].iban.empty()) AjouterTransaction(l, ALignes[k]);
  l.Ajouter("</BANKTRANLIST>");
  l.Ajouter("<LEDGERBAL>");
  l.Ajouter("<BALAMT>" + FormatFixed2Cents(f.credit - f.debit) + "</BALAMT>");
  l.Ajouter("<DTASOF>" + OfxDate(f.dernier) + "</DTASOF>");
  for (const char* s : {"</LEDGERBAL>", "</STMTRS>", "</STMTTRNRS>", "</BANKMSGSRSV1>", "</OFX>"}) l.Ajouter(s);
}

} // namespace

int EcrireRelevesOFX(SQLite::Database& AConnection, const std::vector<TLigneExport>& ALignes,
                     const std::string& AFolder, const std::string& ATypeExport, const std::string& AUser,
                     int& ANbFichiers, const TPeriodeReleve& APeriode) {
  int result = 0;

  // Counts move only after the file is recorded, so an exception leaves them at the files already
  // done. The callback refers to f and ALignes, so it must run before this call returns.
  auto fermer = [&](const TFichier& f) {
    if (f.iban.empty() || f.nb == 0) return;
    const std::string base =
        "releve_" + SafeFilePart(f.iban) + "_" + Now().toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    EnregistrerFichierMarque(
        AConnection,
        TProductionLignes([&](TLignesAnsi& ALignesFichier) { AssemblerFichier(ALignesFichier, f, ALignes); }),
        AFolder, base, ".ofx", f.ids, f.compte_id, f.iban, "OFX", ATypeExport, IsoDate(f.premier),
        IsoDate(f.dernier), AUser, double(f.debit) / 100.0, double(f.credit) / 100.0);
    ++ANbFichiers;
    result += f.nb;
  };

  std::size_t i = 0;
  while (i < ALignes.size()) {
    if (ALignes[i].iban.empty()) { // no statement for lines without IBAN
      ++i;
      continue;
    }
    TFichier f;
    f.iban = ALignes[i].iban;
    f.compte_id = ALignes[i].compte_id;
    f.type_compte = ALignes[i].type_compte;
    f.debut = Now();
    f.debutRows = i;
    // Rows without IBAN do not end a run: A, empty, A gives one file of two lines. A different
    // IBAN stops the loop and starts the next file.
    for (; i < ALignes.size(); ++i) {
      const TLigneExport& r = ALignes[i];
      if (r.iban.empty()) continue;
      if (r.iban != f.iban) break;
      const QDate jour = r.Date_ecriture.isValid() ? r.Date_ecriture : Today();
      if (!f.premier.isValid() || jour < f.premier) f.premier = jour;
      if (!f.dernier.isValid() || jour > f.dernier) f.dernier = jour;
      if (!r.debit)
        f.credit += r.credit ? ToCents(*r.credit) : 0;
      else
        f.debit += ToCents(*r.debit);
      // A row whose id is 0 is still written and counted, but there is nothing to mark for it.
      if (r.ecriture_id != 0) f.ids.push_back(r.ecriture_id);
      ++f.nb;
    }
    f.finRows = i;
    // The period asked for, so that a reader takes its days without lines as covered; never
    // narrower than the lines themselves.
    f.dtStart = APeriode.debut.isValid() && APeriode.debut < f.premier ? APeriode.debut : f.premier;
    // With lines from 3 to 28 March and a period of 1 to 31 March, the file says 1 to 31; with
    // null bounds it says 3 to 28.
    f.dtEnd = APeriode.fin.isValid() && APeriode.fin > f.dernier ? APeriode.fin : f.dernier;
    fermer(f);
  }
  return result;
}

int ExporterRelevesOFXSilencieux(SQLite::Database* AConnection, const MemTable<TLigneExport>* ADataSet,
                                 const std::string& ARepertoire, const std::string& ATypeExport,
                                 const std::string& AUser, int& ANbFichiers, std::string& AErreur,
                                 const TPeriodeReleve& APeriode) {
  AErreur.clear();
  ANbFichiers = 0;
  try {
    if (!AConnection) {
      AErreur = "Base SQLite non connectee";
      return -1;
    }
    // Nothing to export is no error: 0 is returned with AErreur empty, before the folder is even
    // looked at.
    if (!ADataSet || !ADataSet->active || ADataSet->IsEmpty()) return 0;
    std::string dossier = Trim(ARepertoire);
    if (dossier.empty()) {
      AErreur = "Repertoire de destination obligatoire";
      return -1;
    }
    dossier = AvecDelimiteur(dossier);
    if (!CreerDossier(dossier)) {
      AErreur = "Repertoire de destination inaccessible : " + ARepertoire;
      return -1;
    }
    return EcrireRelevesOFX(*AConnection, ADataSet->rows, dossier, ATypeExport, AUser, ANbFichiers, APeriode);
  } catch (const std::exception& e) {
    // Files recorded before the failure stay, so ANbFichiers can be above 0 with a result of -1.
    AErreur = TexteErreur(e);
    return -1;
  } catch (...) {
    AErreur = "Erreur inconnue";
    return -1;
  }
}

} // namespace qv
