/*
 * Exports statement lines from the database to one file per IBAN and records each export.
 * ExporterBorne drives it: it reads the rows into LigneExportee values, groups them by IBAN, has
 * OctetsCsv or OctetsOfx build the whole file in memory, then hands the bytes to
 * EnregistrementBorne. Both formatters assemble UTF-8 text and convert it once, at the end, with
 * Cp1252. Amounts go through integer cents before they are printed or summed.
 */
#pragma once
// The least work of a statement export, shared by the export benchmarks: one SELECT of the
// lines, the file bytes of each IBAN formatted here from the columns read (the program's
// CSV and OFX layouts, CR LF, Windows-1252 by iconv), written and fsynced, then its lines
// marked by one UPDATE and its history row, each file in one transaction.
#include <SQLiteCpp/SQLiteCpp.h>

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct LigneExportee {
  long long id = 0;
  std::string date, valeur, description, origine, idBridge, accountId, type, maj;
  double montant = 0;
};

namespace detail {

// The output buffer is as long as the input, which is enough because a UTF-8 character takes at
// least one byte and gives a single Windows-1252 byte: "é" goes from two bytes to one.
inline std::string Cp1252(const std::string& AUtf8) {
  iconv_t cd = iconv_open("WINDOWS-1252", "UTF-8");
  std::string out(AUtf8.size(), '\0');
  char* src = const_cast<char*>(AUtf8.data());
  std::size_t reste = AUtf8.size(), libre = out.size();
  char* dst = out.data();
  // iconv stops at a character it cannot convert with the four positions moved up to it, so the
  // loop writes the mark, skips the lead byte and its continuation bytes (10xxxxxx), and resumes.
  // A three-byte arrow thus costs one mark, not three.
  while (reste > 0 && iconv(cd, &src, &reste, &dst, &libre) == std::size_t(-1)) { // one "?" per character
    *dst++ = '?';
    --libre;
    ++src;
    --reste;
    while (reste > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) ++src, --reste;
  }
  iconv_close(cd);
  out.resize(out.size() - libre);
  return out;
}

inline std::string Jour(const std::string& AIso) { // dd/mm/yyyy
  return AIso.size() < 10 ? std::string() : AIso.substr(8, 2) + "/" + AIso.substr(5, 2) + "/" + AIso.substr(0, 4);
}

// The sign is printed apart because integer division drops it for small amounts: -5 / 100 is 0,
// yet -5 must give "-0.05".
inline std::string Centimes(std::int64_t c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", c < 0 ? "-" : "", std::llabs(c) / 100, std::llabs(c) % 100);
  return buf;
}

// Rounds instead of truncating, since 0.29 * 100 is slightly under 29 in binary and a plain cast
// would give 28.
inline std::int64_t VersCentimes(double v) { return std::int64_t(std::nearbyint(v * 100)); }

inline std::string SansPointVirgule(std::string s) {
  std::erase(s, ';');
  return s;
}

inline std::string Cellule(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == ';') c = ' ';
  return s;
}

inline std::string Ofx(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

// The cut falls after the continuation bytes, so a character is never split: "Société" cut to 5
// keeps 6 bytes, "Socié".
inline std::string Tronque(const std::string& s, std::size_t ACaracteres) { // by UTF-8 characters
  std::size_t i = 0, n = 0;
  while (i < s.size() && n < ACaracteres) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return s.substr(0, i);
}

// Trims spaces first and replaces control characters after, so a tab at either end remains as a
// space. Blank input gives an empty string, which OctetsOfx tests to choose its label.
inline std::string Espaces(std::string s) {
  const auto debut = s.find_first_not_of(' ');
  if (debut == std::string::npos) return {};
  s = s.substr(debut, s.find_last_not_of(' ') - debut + 1);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

// The time is fixed at noon: "2023-03-07" gives "20230307120000". Unlike Jour, it needs a full
// date, as substr throws when the text has fewer than eight characters.
inline std::string OfxJour(const std::string& AIso) {
  return AIso.substr(0, 4) + AIso.substr(5, 2) + AIso.substr(8, 2) + "120000";
}

} // namespace detail

// The sign picks the column and the amount is printed positive: -12.34 fills debit with 12.34 and
// leaves credit empty, and zero leaves both empty.
inline std::string OctetsCsv(const std::vector<LigneExportee>& ALignes, const std::string& AIban) {
  std::string t = "date;date_valeur;description;debit;credit;reference;account_id;iban;type_compte;updated_at\r\n";
  for (const LigneExportee& l : ALignes) {
    const std::int64_t c = detail::VersCentimes(l.montant);
    t += detail::Jour(l.date) + ";" + detail::Cellule(l.valeur.empty() ? detail::Jour(l.date) : detail::Jour(l.valeur)) +
         ";" + detail::Cellule(detail::SansPointVirgule(l.description)) + ";" + (c < 0 ? detail::Centimes(-c) : "") +
         ";" + (c > 0 ? detail::Centimes(c) : "") + ";" + detail::Cellule(l.idBridge) + ";" +
         detail::Cellule(l.accountId) + ";" + detail::Cellule(AIban) + ";" + detail::Cellule(l.type) + ";" +
         detail::Cellule(l.maj) + "\r\n";
  }
  return detail::Cp1252(t);
}

// ALignes must not be empty, as front() is read for the dates and the account type, and AIban
// needs at least four characters for substr(4, 5), which takes "30001" from "FR7630001007...".
inline std::string OctetsOfx(const std::vector<LigneExportee>& ALignes, const std::string& AIban) {
  std::string premier = ALignes.front().date, dernier = premier;
  std::int64_t solde = 0;
  for (const LigneExportee& l : ALignes) {
    // ISO dates sort as text. The scan is needed because ExporterBorne orders by compte_id before
    // the date, so the first line need not be the earliest.
    premier = std::min(premier, l.date);
    dernier = std::max(dernier, l.date);
    // Summing the rounded cents keeps the balance equal to the sum of the amounts printed below.
    solde += detail::VersCentimes(l.montant);
  }
  char serveur[32];
  const std::time_t maintenant = std::time(nullptr);
  std::strftime(serveur, sizeof serveur, "%Y%m%d%H%M%S", std::localtime(&maintenant));
  std::string t = "OFXHEADER:100\r\nDATA:OFXSGML\r\nVERSION:102\r\nSECURITY:NONE\r\nENCODING:USASCII\r\nCHARSET:1252\r\n"
                  "COMPRESSION:NONE\r\nOLDFILEUID:NONE\r\nNEWFILEUID:NONE\r\n\r\n<OFX>\r\n<SIGNONMSGSRSV1>\r\n<SONRS>\r\n"
                  "<STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS>\r\n<DTSERVER>" +
                  std::string(serveur) +
                  "</DTSERVER>\r\n<LANGUAGE>FRA</LANGUAGE>\r\n</SONRS>\r\n</SIGNONMSGSRSV1>\r\n<BANKMSGSRSV1>\r\n"
                  "<STMTTRNRS>\r\n<TRNUID>1</TRNUID>\r\n<STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS>\r\n"
                  "<STMTRS>\r\n<CURDEF>EUR</CURDEF>\r\n<BANKACCTFROM>\r\n<BANKID>" +
                  detail::Ofx(AIban.substr(4, 5)) + "</BANKID>\r\n<ACCTID>" + detail::Ofx(AIban) +
                  "</ACCTID>\r\n<ACCTTYPE>" + (ALignes.front().type == "savings" ? "SAVINGS" : "CHECKING") +
                  "</ACCTTYPE>\r\n</BANKACCTFROM>\r\n<BANKTRANLIST>\r\n<DTSTART>" + detail::OfxJour(premier) +
                  "</DTSTART>\r\n<DTEND>" + detail::OfxJour(dernier) + "</DTEND>\r\n";
  for (const LigneExportee& l : ALignes) {
    const std::int64_t c = detail::VersCentimes(l.montant);
    std::string libelle = detail::Espaces(detail::SansPointVirgule(l.origine));
    if (libelle.empty()) libelle = detail::Espaces(detail::SansPointVirgule(l.description));
    t += std::string("<STMTTRN>\r\n<TRNTYPE>") + (c >= 0 ? "CREDIT" : "DEBIT") + "</TRNTYPE>\r\n<DTPOSTED>" +
         detail::OfxJour(l.date) + "</DTPOSTED>\r\n<TRNAMT>" + detail::Centimes(c) + "</TRNAMT>\r\n<FITID>" +
         detail::Ofx(l.idBridge) + "</FITID>\r\n";
    // Cut before escaping, so the limit counts label characters and cannot split an entity; MEMO
    // keeps the whole label.
    if (!libelle.empty()) t += "<NAME>" + detail::Ofx(detail::Tronque(libelle, 32)) + "</NAME>\r\n";
    t += "<MEMO>" + detail::Ofx(libelle) + "</MEMO>\r\n</STMTTRN>\r\n";
  }
  t += "</BANKTRANLIST>\r\n<LEDGERBAL>\r\n<BALAMT>" + detail::Centimes(solde) + "</BALAMT>\r\n<DTASOF>" +
       detail::OfxJour(dernier) + "</DTASOF>\r\n</LEDGERBAL>\r\n</STMTRS>\r\n</STMTTRNRS>\r\n</BANKMSGSRSV1>\r\n</OFX>\r\n";
  return detail::Cp1252(t);
}

// The bound's recording of one file: in one transaction, its bytes written and fsynced, its
// lines (a JSON array of ids) marked by one UPDATE and its history row.
class EnregistrementBorne {
public:
  // Both statements are prepared once and reused for each file; the id list travels as one JSON
  // text, so its length does not change the SQL.
  explicit EnregistrementBorne(SQLite::Database& db)
      : FDb(db),
        FMaj(db, "UPDATE T_ECRITURES SET date_export = '2024-01-01', heure_export = '00:00:00', "
                 "user_export = 'bench', format_dernier_export = 'CSV', nb_exports = COALESCE(nb_exports, "
                 "0) + 1 WHERE ecriture_id IN (SELECT value FROM json_each(:ids))"),
        FHist(db, "INSERT INTO T_EXPORTS (compte_id, date_export, heure_export, user_export, "
                  "format_export, iban, date_debut_export, date_fin_export, nb_ecritures_exportees, "
                  "total_debit_exporte, total_credit_exporte, fichier_genere, type_export) VALUES (1, "
                  "'2024-01-01', '00:00:00', 'bench', 'CSV', :iban, :dmin, :dmax, :nb, 0, 0, :f, 'EXPORT')") {}

  void Enregistrer(const std::filesystem::path& AFichier, const std::string& AOctets, const std::string& AIds,
                   const std::string& AIban, const std::string& ADmin, const std::string& ADmax) {
    // An exception before the commit makes the destructor of tx roll back the marks and the
    // history row; what was written to the file stays on disk.
    SQLite::Transaction tx(FDb);
    const int fd = ::open(AFichier.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      const ssize_t w = ::write(fd, AOctets.data(), AOctets.size());
      (void)w;
      ::fsync(fd);
      ::close(fd);
    }
    FMaj.reset();
    FMaj.bind(":ids", AIds);
    const int nb = FMaj.exec();
    FHist.reset();
    FHist.bind(":iban", AIban);
    FHist.bind(":dmin", ADmin);
    FHist.bind(":dmax", ADmax);
    FHist.bind(":nb", nb);
    FHist.bind(":f", AFichier.string());
    FHist.exec();
    tx.commit();
  }

private:
  SQLite::Database& FDb;
  SQLite::Statement FMaj, FHist;
};

// The bound: the lines of ACondition (its text fixed by the caller, ":dmin" and ":dmax" bound
// when given) read by one SELECT, then per IBAN its bytes formatted (AOfx or CSV), written and
// fsynced to one file, its lines marked and its history row, in one transaction. AOctets
// receives each IBAN's bytes.
inline void ExporterBorne(SQLite::Database& db, const std::string& ACondition, const std::string& ADmin,
                          const std::string& ADmax, bool AOfx, const std::filesystem::path& ADossier,
                          std::map<std::string, std::string>* AOctets = nullptr) {
  // ACondition follows the table name directly, so it brings its own WHERE. The numbers given to
  // texte and getColumn below are positions in this list: 10 is iban.
  SQLite::Statement q(db, "SELECT ecriture_id, compte_id, date_ecriture, value_date, description, amount, "
                          "provider_description, id_bridge, account_id, item_id, iban, account_type, updated_at, "
                          "date_export, heure_export, user_export FROM T_ECRITURES " +
                              ACondition + " ORDER BY iban, compte_id, date_ecriture, ecriture_id");
  // SQLiteCpp throws when a bound name is absent from the SQL, so a date may be passed only if
  // ACondition names it.
  if (!ADmin.empty()) q.bind(":dmin", ADmin);
  if (!ADmax.empty()) q.bind(":dmax", ADmax);
  std::vector<std::pair<std::string, std::vector<LigneExportee>>> parIban;
  auto texte = [&q](int c) { return std::string(q.getColumn(c).getText(), std::size_t(q.getColumn(c).getBytes())); };
  while (q.executeStep()) {
    const std::string iban = texte(10);
    // Comparing with the last group is enough because the rows come sorted by iban. Unsorted rows
    // would open a second group for the same IBAN, whose file would overwrite the first.
    if (parIban.empty() || parIban.back().first != iban) parIban.emplace_back(iban, std::vector<LigneExportee>());
    LigneExportee l;
    l.id = q.getColumn(0).getInt64();
    l.date = texte(2);
    l.valeur = texte(3);
    l.description = texte(4);
    l.montant = q.getColumn(5).getDouble();
    l.origine = texte(6);
    l.idBridge = texte(7);
    l.accountId = texte(8);
    l.type = texte(11);
    l.maj = texte(12);
    parIban.back().second.push_back(std::move(l));
  }
  EnregistrementBorne enregistrement(db);
  for (const auto& [iban, lignes] : parIban) {
    const std::string octets = AOfx ? OctetsOfx(lignes, iban) : OctetsCsv(lignes, iban);
    if (AOctets) (*AOctets)[iban] = octets;
    std::string ids = "[";
    for (const LigneExportee& l : lignes) ids += (ids.size() > 1 ? "," : "") + std::to_string(l.id);
    ids += "]";
    enregistrement.Enregistrer(ADossier / ("borne_" + iban), octets, ids, iban, ADmin, ADmax);
  }
}

// Whether the bound's bytes are the program's (the OFX server stamp aside).
inline bool MemesOctets(std::string ABorne, std::string AProgramme) {
  // Works on the by-value copies and cuts the stamp from both; text without the tag is compared
  // whole.
  for (std::string* s : {&ABorne, &AProgramme}) {
    const auto p = s->find("<DTSERVER>");
    if (p != std::string::npos) s->erase(p, s->find("</DTSERVER>") - p);
  }
  return ABorne == AProgramme;
}

} // namespace bench
