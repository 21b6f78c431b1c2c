#include "export/OfxExport.h"

#include "export/ExportFiles.h"
#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"

#include <cstdint>
#include <exception>

namespace qv {

namespace {

std::string OfxDate(const QDate& d) { return d.toString(QStringLiteral("yyyyMMdd")).toStdString() + "120000"; }

// A label on one line: control characters (CR, LF, tab...) become spaces.
std::string SurUneLigne(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

struct TFichier {
  std::string iban;
  long long compte_id = 0;
  std::string type_compte;
  QDateTime debut; // DTSERVER: when the file was started
  int nb = 0;
  QDate premier, dernier;
  std::int64_t debit = 0, credit = 0;
  std::vector<std::string> ids;
  std::vector<std::string> transactions;
};

std::vector<std::string> AssemblerFichier(const TFichier& f) {
  std::vector<std::string> l;
  l.reserve(f.transactions.size() + 41);
  for (const char* s : {"OFXHEADER:100", "DATA:OFXSGML", "VERSION:102", "SECURITY:NONE", "ENCODING:USASCII",
                        "CHARSET:1252", "COMPRESSION:NONE", "OLDFILEUID:NONE", "NEWFILEUID:NONE", "", "<OFX>",
                        "<SIGNONMSGSRSV1>", "<SONRS>", "<STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS>"})
    l.emplace_back(s);
  l.push_back("<DTSERVER>" + f.debut.toString(QStringLiteral("yyyyMMddHHmmss")).toStdString() + "</DTSERVER>");
  for (const char* s : {"<LANGUAGE>FRA</LANGUAGE>", "</SONRS>", "</SIGNONMSGSRSV1>", "<BANKMSGSRSV1>", "<STMTTRNRS>",
                        "<TRNUID>1</TRNUID>", "<STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS>", "<STMTRS>",
                        "<CURDEF>EUR</CURDEF>", "<BANKACCTFROM>"})
    l.emplace_back(s);
  l.push_back("<BANKID>" + OfxText(MidChars(f.iban, 4, 5)) + "</BANKID>");
  l.push_back("<ACCTID>" + OfxText(f.iban) + "</ACCTID>");
  l.push_back(std::string("<ACCTTYPE>") + (SameTextAscii(f.type_compte, "savings") ? "SAVINGS" : "CHECKING") +
              "</ACCTTYPE>");
  l.emplace_back("</BANKACCTFROM>");
  l.emplace_back("<BANKTRANLIST>");
  // Readers require the period of the list.
  l.push_back("<DTSTART>" + OfxDate(f.premier) + "</DTSTART>");
  l.push_back("<DTEND>" + OfxDate(f.dernier) + "</DTEND>");
  l.insert(l.end(), f.transactions.begin(), f.transactions.end());
  l.emplace_back("</BANKTRANLIST>");
  l.emplace_back("<LEDGERBAL>");
  l.push_back("<BALAMT>" + FormatFixed2Cents(f.credit - f.debit) + "</BALAMT>");
  l.push_back("<DTASOF>" + OfxDate(f.dernier) + "</DTASOF>");
  for (const char* s : {"</LEDGERBAL>", "</STMTRS>", "</STMTTRNRS>", "</BANKMSGSRSV1>", "</OFX>"}) l.emplace_back(s);
  return l;
}

} // namespace

int EcrireRelevesOFX(SQLite::Database& AConnection, const std::vector<TLigneExport>& ALignes,
                     const std::string& AFolder, const std::string& ATypeExport, const std::string& AUser,
                     int& ANbFichiers) {
  int result = 0;
  TFichier f;
  bool ouvert = false;

  auto fermer = [&] {
    if (!ouvert) return;
    ouvert = false;
    if (f.iban.empty() || f.nb == 0) return;
    const std::vector<std::string> lignes = AssemblerFichier(f);
    const std::string base =
        "releve_" + SafeFilePart(f.iban) + "_" + Now().toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    EnregistrerFichierMarque(AConnection, lignes, AFolder, base, ".ofx", f.ids, f.compte_id, f.iban, "OFX",
                             ATypeExport, IsoDate(f.premier), IsoDate(f.dernier), AUser, double(f.debit) / 100.0,
                             double(f.credit) / 100.0);
    ++ANbFichiers;
    result += f.nb;
  };

  for (const auto& r : ALignes) {
    if (r.iban.empty()) continue; // no statement for lines without IBAN
    if (!ouvert || r.iban != f.iban) {
      fermer();
      f = TFichier{};
      f.iban = r.iban;
      f.compte_id = r.compte_id;
      f.type_compte = r.type_compte;
      f.debut = Now();
      ouvert = true;
    }
    const QDate jour = r.Date_ecriture.isValid() ? r.Date_ecriture : Today();
    if (!f.premier.isValid() || jour < f.premier) f.premier = jour;
    if (!f.dernier.isValid() || jour > f.dernier) f.dernier = jour;

    std::int64_t montant;
    if (!r.debit) {
      montant = r.credit ? ToCents(*r.credit) : 0;
      f.credit += montant;
    } else {
      const std::int64_t d = ToCents(*r.debit);
      montant = -d;
      f.debit += d;
    }
    std::string libelle = Trim(r.libelle_origine);
    if (libelle.empty()) libelle = Trim(r.description);
    libelle = SurUneLigne(std::move(libelle));

    auto& t = f.transactions;
    t.emplace_back("<STMTTRN>");
    t.emplace_back(montant >= 0 ? "<TRNTYPE>CREDIT</TRNTYPE>" : "<TRNTYPE>DEBIT</TRNTYPE>");
    t.push_back("<DTPOSTED>" + OfxDate(jour) + "</DTPOSTED>");
    t.push_back("<TRNAMT>" + FormatFixed2Cents(montant) + "</TRNAMT>");
    t.push_back("<FITID>" + OfxText(r.id_bridge) + "</FITID>");
    // An empty NAME element is refused by readers; a line without label has none.
    if (!libelle.empty()) t.push_back("<NAME>" + OfxText(LeftChars(libelle, 32)) + "</NAME>");
    t.push_back("<MEMO>" + OfxText(libelle) + "</MEMO>");
    t.emplace_back("</STMTTRN>");
    if (r.ecriture_id != 0) f.ids.push_back(std::to_string(r.ecriture_id));
    ++f.nb;
  }
  fermer();
  return result;
}

int ExporterRelevesOFXSilencieux(SQLite::Database* AConnection, const MemTable<TLigneExport>* ADataSet,
                                 const std::string& ARepertoire, const std::string& ATypeExport,
                                 const std::string& AUser, int& ANbFichiers, std::string& AErreur) {
  AErreur.clear();
  ANbFichiers = 0;
  try {
    if (!AConnection) {
      AErreur = "Base SQLite non connectee";
      return -1;
    }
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
    return EcrireRelevesOFX(*AConnection, ADataSet->rows, dossier, ATypeExport, AUser, ANbFichiers);
  } catch (const std::exception& e) {
    AErreur = e.what();
    return -1;
  } catch (...) {
    AErreur = "Erreur inconnue";
    return -1;
  }
}

} // namespace qv
