/*
 * Drives the main window: it turns a user level into rights, loads and styles the accounts grid,
 * and carries out what each button asks for. The free functions at the top label, measure and
 * check values, and the controller combines them with the data module, the synchronisation run and
 * the view, all held by reference. A typical handler checks the level, then the connection or a
 * running synchronisation, does its work, logs the outcome and ends with a message or a grid
 * refresh. Row handlers take an index into FComptes or FDerniereSync, so it must come from the
 * load on display. The Bridge token travels through FEtat.Edit2: FormShow, Button9Click and
 * Button2Click write it, Button3Click needs it.
 */
#include "app/MainWindowController.h"

#include "app/SyncRun.h"
#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/HttpClient.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "store/DataModule.h"
#include "store/IdentificationSociete.h"
#include "store/OKMail.h"
#include "sync/Accounts.h"
#include "sync/BridgeClient.h"
#include "sync/InitialBalance.h"
#include "sync/Providers.h"
#include "ui/Prompts.h"
#include "windows/ProprietairesControleur.h"

#include <QDateTime>

#include <algorithm>
#include <cstddef>

namespace qv {

namespace {

// Default source tag for the operation log; a few calls pass a narrower one such as "Societe" or
// "Comptes".
constexpr const char* kSource = "Form2";
constexpr const char* kBaseNonConnectee = "Base SQLite non connectee.";
constexpr const char* kAttendreSynchro = "Attendez la fin de la synchronisation.";
// What the answer pane shows of it; a long unbroken line keeps a text pane busy.
constexpr std::size_t kMemo2MaxCaracteres = 16000;

// Hourglass for a block, the default cursor on every way out.
class Sablier {
public:
  explicit Sablier(TVuePrincipale& AVue) : F(AVue) { F.CurseurSablier(); }
  // There is no nesting count: when an inner instance ends, the default cursor returns even if an
  // outer one is still alive.
  ~Sablier() { F.CurseurNormal(); }
  // A copy would run the destructor a second time and drop the hourglass while the work is still
  // going on.
  Sablier(const Sablier&) = delete;
  Sablier& operator=(const Sablier&) = delete;

private:
  TVuePrincipale& F;
};

// Tries the accepted spellings in turn and drops the time of day. Blank or unreadable text gives
// an invalid QDate, which StyleConsentement treats as having no date.
QDate DateDepuisTexte(const std::string& ATexte) {
  const std::string t = Trim(ATexte);
  if (t.empty()) return {};
  const QString q = QString::fromStdString(t);
  QDateTime dt = QDateTime::fromString(q, Qt::ISODate);
  if (!dt.isValid()) dt = QDateTime::fromString(q, "yyyy-MM-dd HH:mm:ss");
  if (dt.isValid()) return dt.date();
  QDate d = ParseFrenchDate(t);
  if (d.isValid()) return d;
  // Ten characters take at least ten bytes, so indexes 4 and 7 and the three substrings stay in
  // range even if the text is not plain ASCII.
  if (CharCount(t) == 10 && t[4] == '-' && t[7] == '-') {
    auto partie = [&](std::size_t from, std::size_t n) {
      bool ok = false;
      const int v = QString::fromStdString(t.substr(from, n)).toInt(&ok);
      // A part that is not a number becomes 0. QDate has no year, month or day 0, so "2025-0x-07"
      // becomes an invalid date and falls through to the empty return.
      return ok ? v : 0;
    };
    d = QDate(partie(0, 4), partie(5, 2), partie(8, 2));
    if (d.isValid()) return d;
  }
  return {};
}

std::string TexteNombreFr(double v) {
  // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0,3" and 1234.50 gives
  // "1234,5". There is no thousands separator and no fixed number of decimals, so this is not a
  // money format.
  std::string s = QString::number(v, 'g', 15).toStdString();
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

std::string Bool(bool b) { return b ? "True" : "False"; }

} // namespace

// ---------------------------------------------------------------- rights and columns

TDroitsFenetre DroitsPourNiveau(int ANiveau) {
  // Levels add up: 6 and 7 get statements and cards, 8 adds the synchronisation, 9 adds the four
  // administration controls. A level outside 6 to 9, such as 0 or 10, gets none of them. These
  // flags only shape the window; handlers that need a level test it again themselves.
  TDroitsFenetre d;
  d.RelevesActif = d.CartesActif = ANiveau >= 6 && ANiveau <= 9;
  d.SynchroActif = ANiveau == 8 || ANiveau == 9;
  d.AjouterCompteVisible = d.SocieteVisible = d.UtilisateursVisible = d.LogsVisible = ANiveau == 9;
  return d;
}

const std::vector<TColonneConcue>& ColonnesComptesConcues() {
  // Each entry is the field name, the title and the width. The list is built on the first call and
  // lives until the program ends, so callers may keep the reference.
  static const std::vector<TColonneConcue> colonnes = {
      {"compte_id", "ID", 32},
      {"iban", "IBAN", 185},
      {"type_compte", "Type", 40},
      {"date_fin_consentement", "Fin consentement", 110},
      {"nom_banque", "Banque", 160},
      {"client_raison_sociale", "Société / client", 180},
      {"account_id_bridge", "Account ID Bridge", 90},
      {"dernier_solde_bridge", "Dernier solde Bridge", 130},
      {"dernier_solde_bridge_date", "Date dernier solde", 140},
      {"dernier_updated_at", "Dernier updated_at", 103},
      {"date_creation", "Date création", 105},
      {"heure_creation", "Heure création", 90},
      {"user_creation", "Créé par", 110},
      {"date_modification", "Date modification", 115},
      {"heure_modification", "Heure modification", 100},
      {"user_modification", "Modifie par", 110},
  };
  return colonnes;
}

bool ChampCompteVisiblePourNiveau(const std::string& AFieldName, int ANiveau) {
  const std::string n = LowerAscii(Trim(AFieldName));
  // These two are compared whole, while the words below match anywhere in the name, so
  // "client_email" is hidden by "email".
  if (n == "societe_id" || n == "chemin_compta") return false;
  for (const char* cache : {"brimcote", "email", "telephone", "adresse"})
    if (n.find(cache) != std::string::npos) return false;
  // Placed after the exclusions on purpose: level 9 gains the balance columns but still does not
  // see the fields refused above. Below 9, "dernier_solde_bridge" and "dernier_solde_bridge_date"
  // both disappear because each contains "solde".
  if (ANiveau >= 9) return true;
  return n.find("solde") == std::string::npos && n.find("balance") == std::string::npos;
}

std::string TitreColonneGeneree(const std::string& AFieldName) {
  const std::string n = LowerAscii(Trim(AFieldName));
  if (n == "client_raison_sociale") return "Société / client";
  if (n == "date_fin_consentement") return "Fin consentement";
  // The comparisons use the trimmed lower-case name, but the title is made from the name as
  // received, so its case is kept: "Date_creation" becomes "Date creation".
  return ReplaceAll(AFieldName, "_", " ");
}

int LargeurColonneGeneree(const std::string& AFieldName) {
  // The first matching rule wins, so the narrower tests have to stay above the broader ones.
  const std::string n = LowerAscii(Trim(AFieldName));
  if (n == "compte_id") return 75;
  if (n.find("iban") != std::string::npos) return 230;
  if (n.find("account_id") != std::string::npos) return 130;
  if (n.find("nom_banque") != std::string::npos) return 170;
  if (n == "client_raison_sociale") return 220;
  if (n.find("type_compte") != std::string::npos) return 115;
  // Must come before the "date" test: "dernier_updated_at" contains "date" inside "updated" and
  // would otherwise get 105 instead of 180.
  if (n.find("updated_at") != std::string::npos) return 180;
  if (n.find("date") != std::string::npos) return 105;
  if (n.find("heure") != std::string::npos) return 90;
  return 135;
}

TStyleConsentement StyleConsentement(const QVariant& AValeur, const QDate& AAujourdhui) {
  // A NULL cell, a missing column or a row out of range all arrive here as an invalid variant and
  // leave the row unstyled.
  if (AValeur.isNull() || !AValeur.isValid()) return TStyleConsentement::Aucun;
  QDate d;
  switch (AValeur.typeId()) {
  case QMetaType::QDate:
    d = AValeur.toDate();
    break;
  case QMetaType::QDateTime:
    d = AValeur.toDateTime().date();
    break;
  // The grid keeps the type SQLite stored, so a date may arrive as a number as well as text; whole
  // numbers take the same conversion as fractional ones.
  case QMetaType::Double:
  case QMetaType::LongLong:
  case QMetaType::Int:
    d = DateTimeFromNumber(AValeur.toDouble()).date();
    break;
  default:
    d = DateDepuisTexte(AValeur.toString().toStdString());
  }
  if (!d.isValid()) return TStyleConsentement::Aucun;
  // Both ends of the orange range are included. With today at 10 March, 9 March is red, 10 to 20
  // March are orange and 21 March has no style, so a consent ending today is not yet red.
  if (d < AAujourdhui) return TStyleConsentement::Rouge;
  if (d <= AAujourdhui.addDays(10)) return TStyleConsentement::Orange;
  return TStyleConsentement::Aucun;
}

bool NomBanqueMarqueCarte(const std::string& ANomBanque) {
  // Case does not matter, but the single space after the slash does: "Banque / Carte" matches and
  // "Banque /Carte" does not.
  return UpperAscii(Trim(ANomBanque)).find("/ CARTE") != std::string::npos;
}

bool EstCompteCarteGrille(const std::string& ATypeCompte, const std::string& ANomBanque) {
  // Either sign is enough, so an account whose type is blank is still treated as a card when its
  // bank name carries the mark.
  return LowerAscii(Trim(ATypeCompte)) == "card" || NomBanqueMarqueCarte(ANomBanque);
}

// ---------------------------------------------------------------- accounts table

int TTableComptes::Colonne(const std::string& AChamp) const {
  // Matches names without regard to ASCII case and returns -1 when the column is absent. Callers
  // use that result to test whether the database has the field.
  for (std::size_t i = 0; i < Champs.size(); ++i)
    if (SameTextAscii(Champs[i], AChamp)) return int(i);
  return -1;
}

QVariant TTableComptes::Valeur(int ALigne, const std::string& AChamp) const {
  const int c = Colonne(AChamp);
  // An unknown column or a row out of range gives an invalid variant rather than an error. That
  // lets callers ask for optional fields, or pass the -1 of an empty selection, without checking
  // first.
  if (c < 0 || ALigne < 0 || ALigne >= int(Lignes.size())) return {};
  return Lignes[std::size_t(ALigne)][std::size_t(c)];
}

std::string TTableComptes::Texte(int ALigne, const std::string& AChamp) const {
  // Returns the stored text, trimmed, without the bank name resolution that TexteAffiche applies.
  // Card detection therefore works on the name as stored, not as displayed.
  const QVariant v = Valeur(ALigne, AChamp);
  if (v.isNull()) return {};
  return Trim(v.toString().toStdString());
}

std::string TTableComptes::TexteAffiche(int ALigne, int AColonne) const {
  // Takes a column index rather than a name, so both indexes are checked here before the cell is
  // read.
  if (ALigne < 0 || ALigne >= int(Lignes.size()) || AColonne < 0 || AColonne >= int(Champs.size())) return {};
  return TexteCelluleCompte(Champs[std::size_t(AColonne)], Lignes[std::size_t(ALigne)][std::size_t(AColonne)]);
}

std::string TexteCelluleCompte(const std::string& AChamp, const QVariant& AValeur) {
  if (AValeur.isNull()) return {};
  // Only doubles get the decimal comma, so 2500.75 shows as "2500,75". A balance stored as an
  // integer goes through toString and shows as "2500".
  if (AValeur.typeId() == QMetaType::Double) return TexteNombreFr(AValeur.toDouble());
  const std::string t = AValeur.toString().toStdString();
  if (SameTextAscii(AChamp, "nom_banque")) return ResoudreNomBanque(t);
  return t;
}

// ---------------------------------------------------------------- frame

std::string TexteStatutUtilisateur(const TDataModule1* ADm) {
  // Without a data module the bar still gets a complete text, with dashes in place of the login
  // and the level.
  if (!ADm) return "Utilisateur : -   |   Niveau : -";
  std::string login = Trim(ADm->user_courant_login);
  if (login.empty()) login = "-";
  return "Utilisateur : " + login + "   |   Niveau : " + std::to_string(ADm->user_courant_niveau);
}

std::array<int, 3> LargeursStatusBar(int ALargeurClient, int ATexteLargeur) {
  // The middle panel follows the measured text plus a margin and never drops below 240; a negative
  // measure stands for an unknown width and gives 280. With a client width of 1000 and a text of
  // 300, the panels are 608, 328 and 30. The first panel takes what is left and stops at 0 in a
  // narrow window.
  const int p1 = std::max(ATexteLargeur < 0 ? 280 : ATexteLargeur + 28, 240);
  const int p2 = 30;
  const int p0 = std::max(ALargeurClient - p1 - p2 - 34, 0);
  return {p0, p1, p2};
}

std::string ValiderSaisieSolde(const TSaisieSociete& ASaisie, const QDate& AAujourdhui) {
  // An empty result means the entry is accepted. A blank balance is valid and its date is not even
  // read, because BtnRenseignerSocieteClick then clears both columns.
  if (Trim(ASaisie.Solde).empty()) return {};
  double montant = 0;
  if (!ParseMontantSaisi(ASaisie.Solde, montant)) return "Solde initial invalide : " + ASaisie.Solde;
  QDate date;
  if (!ParseDateSaisie(ASaisie.DateSolde, date)) return "Date du solde initial invalide (jj/mm/aaaa).";
  // Today is accepted and tomorrow is refused. The balance is checked before the date, so only the
  // first problem is reported.
  if (date > AAujourdhui) return "La date du solde initial ne peut pas être dans le futur.";
  return {};
}

// ---------------------------------------------------------------- controller

TControleurPrincipal::TControleurPrincipal(TDataModule1& ADm, TEtatFenetrePrincipale& AEtat, TSyncRun& ASync,
                                           TVueFenetrePrincipale& AVue, ui::Prompts& APrompts,
                                           TInactivite& AInactivite)
    : FDm(ADm), FEtat(AEtat), FSync(ASync), FVue(AVue), FPrompts(APrompts), FInactivite(AInactivite) {
  // Rights changed elsewhere: the controls follow and the user is told why.
  FDm.FOnDroitsModifies = [this](const std::string& AMotif) {
    FVue.AppliquerDroits(DroitsPourNiveau(FDm.user_courant_niveau));
    FVue.MettreAJourStatutUtilisateur(TexteStatutUtilisateur(&FDm));
    FVue.RafraichirFenetreComptes(); // the balance columns follow the level
    FPrompts.Warning(AMotif);
  };
}

// The callback captures this object; left in place, it would be called on a destroyed controller
// the next time rights change.
TControleurPrincipal::~TControleurPrincipal() { FDm.FOnDroitsModifies = nullptr; }

bool TControleurPrincipal::SessionPermise(const std::string& AQuoi) {
  // On refusal this both logs and warns, so callers only have to return. AQuoi starts both
  // sentences, as in "Consultation refusee pour ...", and must read well there.
  const int niveau = FDm.NiveauUtilisateurActuel();
  if (niveau >= 6 && niveau <= 9) return true;
  FDm.LogOperation("DROITS", AQuoi + " refusee pour " + FDm.user_courant_login, "REFUSE", kSource);
  FPrompts.Warning(AQuoi + " reservee aux utilisateurs actifs des niveaux 6 a 9.");
  return false;
}

void TControleurPrincipal::AvecSuspension(const std::function<void()>& AAction) {
  // The suspension covers exactly the time the action runs and also ends if it throws. The action
  // is run before returning, so callers may capture locals by reference and read them afterwards,
  // as BtnSocieteClick does with its result.
  TSuspensionInactivite suspension(FInactivite);
  AAction();
}

void TControleurPrincipal::MettreAJourTitreApplication() {
  // The title is kept in FTitre as well as shown, and the user text is refreshed with it so the
  // two do not drift apart.
  FTitre = TitreApplicationCourante(FDm);
  FVue.DefinirTitre(FTitre);
  FVue.MettreAJourStatutUtilisateur(TexteStatutUtilisateur(&FDm));
}

bool TControleurPrincipal::ExigerEmailRapportSociete() {
  // Command mode skips the whole check, since nobody may be there to answer a dialog. True means
  // startup may go on; false means Terminer has already been called and the caller must stop.
  if (FEtat.ModeCommande()) return true;
  std::string email, erreur;
  if (TIdentificationSociete::LireEmailRapport(ConnectionOf(FDm), email, erreur)) return true;

  FDm.LogOperation("SOCIETE", "Email des rapports absent ou invalide au demarrage : " + erreur, "ALERTE", kSource);
  // FormShow put up the hourglass before calling; it is taken down here so the dialogs that follow
  // have a normal pointer.
  FVue.CurseurNormal();
  // Only level 9 may fill in the form, so for a lower level there is no way to meet the
  // requirement and the program ends.
  if (FDm.NiveauUtilisateurActuel() < 9) {
    FDm.LogOperation("DROITS",
                     "Identification societe requise mais utilisateur non administrateur : " +
                         FDm.user_courant_login,
                     "REFUSE", "Societe");
    FPrompts.Warning("L'identification de la societe doit etre completee par un administrateur (niveau 9). "
                         "Quorvane va se fermer.");
    FEtat.Terminer(FEtat.ExitCode);
    return false;
  }

  FPrompts.Information("L'email des rapports de synchronisation doit etre renseigne avant d'utiliser Quorvane."
                       "\r\n\r\nLa fiche Identification societe va maintenant s'ouvrir.");
  bool configure = false;
  {
    // The inner block ends the suspension as soon as the form closes, before the warnings below.
    TSuspensionInactivite suspension(FInactivite);
    std::string raison, erreurFiche;
    configure = TIdentificationSociete::ConfigurerSocieteEmettrice(ConnectionOf(FDm), raison, erreurFiche);
  }
  if (!configure) {
    FDm.LogOperation("SOCIETE", "Identification obligatoire abandonnee : fermeture de Quorvane", "ECHEC", kSource);
    FPrompts.Warning("L'email des rapports reste obligatoire. Quorvane va se fermer.");
    FEtat.Terminer(FEtat.ExitCode);
    return false;
  }
  // The form reporting success is not enough: the address is read again with the same test as at
  // the start, and only that reading lets startup continue.
  if (TIdentificationSociete::LireEmailRapport(ConnectionOf(FDm), email, erreur)) {
    FDm.LogOperation("SOCIETE", "Email des rapports valide au demarrage : " + email, "OK", kSource);
    // Restores the hourglass that FormShow expects for the rest of its loading.
    FVue.CurseurSablier();
    return true;
  }
  FDm.LogOperation("SOCIETE", "Email des rapports toujours invalide apres identification : " + erreur, "ECHEC",
                   kSource);
  FPrompts.Warning("L'email des rapports n'est pas valide. Quorvane va se fermer.");
  FEtat.Terminer(FEtat.ExitCode);
  return false;
}

void TControleurPrincipal::FormShow() {
  FInactivite.ReinitialiserInactivite();
  FVue.CurseurSablier();
  // A refusal stops before providers, rights, token and grid are touched, as the program is
  // already ending.
  if (!ExigerEmailRapportSociete()) {
    FVue.CurseurNormal();
    return;
  }

  ChargerProvidersAvecCache(FDm, 7);
  // The diagnostic line is skipped when there is no bank list; it changes nothing in the startup
  // itself.
  if (const TListeBanques* banques = ListeBanques()) {
    auto contient = [banques](long long AId) {
      return std::any_of(banques->rows.begin(), banques->rows.end(),
                         [AId](const TProviderBanque& b) { return b.ID == AId; });
    };
    FDm.LogOperation("PROVIDERS",
                     "FDMemTable1 : " + std::to_string(banques->RecordCount()) + " providers | 62=" +
                         Bool(contient(62)) + " | 122=" + Bool(contient(122)),
                     "INFO", kSource);
  }

  MettreAJourTitreApplication();
  FVue.AppliquerDroits(DroitsPourNiveau(FDm.user_courant_niveau));
  // The current token goes in and the result replaces it. It may come back blank, which
  // Button3Click tests before creating a session.
  FEtat.Edit2 = ObtenirTokenBridge(FDm, FEtat.Edit2, FEtat.Edit1);
  FVue.RafraichirFenetreComptes();
  FDm.LogOperation("PROGRAMME", "Entrée dans le programme", "OK", kSource);
  FVue.AfficherStatutSync();
  FVue.CurseurNormal();

  if (!FControleVersionEffectue && !FEtat.ModeCommande()) {
    // Set before the check runs, so showing the window again does not repeat it, even when the
    // first attempt failed or threw.
    FControleVersionEffectue = true;
    std::string erreur;
    const bool nouvelle = TQuorvaneVersion::VerifierMiseAJour(
        [this](const std::string& a, const std::string& d, const std::string& n) {
          return FVue.AfficherMiseAJour(a, d, n);
        },
        erreur);
    // A failed check is only logged, as INFO, and never holds up the user.
    if (nouvelle)
      FDm.LogOperation("VERSION", "Une nouvelle version Quorvane est disponible", "INFO", kSource);
    else if (!erreur.empty())
      FDm.LogOperation("VERSION", erreur, "INFO", kSource);
  }
}

bool TControleurPrincipal::TimerInactiviteTick(const TEtatRepos& AEtat) {
  // Tick decides whether the idle time is over. The closing is logged before the window is asked
  // to close, and true tells the caller that this has happened.
  if (!FInactivite.Tick(AEtat)) return false;
  FDm.LogOperation("PROGRAMME", FInactivite.MessageFermeture(), "OK", kSource);
  FVue.FermerFenetrePrincipale();
  return true;
}

// ---------------------------------------------------------------- accounts grid

void TControleurPrincipal::RafraichirFenetreComptes() {
  // Without a connection the rows already loaded stay as they are.
  if (!FDm.Connected()) return;
  try {
    // Filled in a local table and moved into FComptes only when complete, so an error halfway
    // through leaves the previous rows and their columns intact.
    TTableComptes table;
    // The column set comes from the database at run time, which is why the other methods look
    // fields up by name and cope with missing ones.
    SQLite::Statement q(FDm.Db(), "SELECT * FROM T_COMPTES ORDER BY nom_banque, iban");
    const int n = q.getColumnCount();
    for (int i = 0; i < n; ++i) table.Champs.emplace_back(q.getColumnName(i));
    while (q.executeStep()) {
      std::vector<QVariant> ligne;
      ligne.reserve(std::size_t(n));
      for (int i = 0; i < n; ++i) {
        // Each cell keeps its own SQLite storage type, since one column can mix them.
        // StyleConsentement and TexteCelluleCompte choose their path from that type, and NULL
        // becomes an invalid variant.
        const SQLite::Column c = q.getColumn(i);
        if (c.isNull())
          ligne.emplace_back();
        else if (c.isInteger())
          ligne.emplace_back(qlonglong(c.getInt64()));
        else if (c.isFloat())
          ligne.emplace_back(c.getDouble());
        else
          ligne.emplace_back(QString::fromStdString(c.getString()));
      }
      table.Lignes.push_back(std::move(ligne));
    }
    table.Ouverte = true;
    FComptes = std::move(table);
  } catch (const std::exception& e) {
    FVue.EcrireMemo1(std::string("Erreur chargement grille comptes : ") + e.what());
  }
}

TStyleConsentement TControleurPrincipal::StyleLigne(int ALigne) const {
  // If the column is missing, the value is invalid and the row simply has no style.
  return StyleConsentement(FComptes.Valeur(ALigne, "date_fin_consentement"), Today());
}

bool TControleurPrincipal::DoubleClicCompte(int ALigne, bool ABoutonGauche) {
  // False means the click hit nothing usable: wrong button, no row, no IBAN. True means it was
  // dealt with, including when SessionPermise refused it, because the user has then already been
  // warned.
  if (!ABoutonGauche) return false;
  if (!FComptes.Ouverte || ALigne < 0 || ALigne >= int(FComptes.Lignes.size()) || FComptes.Colonne("iban") < 0)
    return false;
  const std::string iban = FComptes.Texte(ALigne, "iban");
  if (iban.empty()) return false;
  if (!SessionPermise("Consultation")) return true;
  // Decided before the window opens, from the stored type and bank name, and used for both the log
  // line and the choice of window.
  const bool carte = EstCompteCarteGrille(FComptes.Texte(ALigne, "type_compte"), FComptes.Texte(ALigne, "nom_banque"));
  FDm.LogOperation("HISTORIQUE",
                   "Ouverture historique complet du compte " + iban + " (" + (carte ? "carte" : "compte") + ")", "OK",
                   "Comptes");
  AvecSuspension([&] {
    if (carte)
      FVue.OuvrirCartes(iban);
    else
      FVue.OuvrirReleves(iban, true);
  });
  return true;
}

void TControleurPrincipal::BtnRenseignerSocieteClick(int ALigne) {
  if (!SessionPermise("Action")) return; // a deactivated account changes no balance
  if (!FDm.Connected()) {
    FPrompts.Warning("Base SQLite non connectée.");
    return;
  }
  if (!FComptes.Ouverte || ALigne < 0 || ALigne >= int(FComptes.Lignes.size())) {
    FPrompts.Warning("Sélectionne d'abord un compte bancaire dans la grille.");
    return;
  }
  if (FComptes.Colonne("compte_id") < 0) {
    FPrompts.Warning("Champ compte_id introuvable dans T_COMPTES.");
    return;
  }
  // Taken before the dialog opens, so the update targets the account that was picked even if the
  // grid is reloaded in the meantime.
  const long long compteId = FComptes.Valeur(ALigne, "compte_id").toLongLong();

  TSaisieSociete saisie;
  saisie.Nom = FComptes.Texte(ALigne, "client_raison_sociale");
  {
    // Read from the database rather than from the grid copy, which may be older. The inner block
    // destroys the statement before the dialog: a SELECT left on a row would hold SQLite's read
    // lock while the user types.
    SQLite::Statement q(FDm.Db(), "SELECT solde_initial, date_solde_initial FROM T_COMPTES WHERE compte_id = :compte_id");
    q.bind(":compte_id", static_cast<int64_t>(compteId));
    // The date decides whether there is an opening balance. With a date and a NULL amount the form
    // shows zero; without a date both fields stay blank.
    if (q.executeStep() && !q.getColumn(1).isNull()) {
      saisie.Solde = FormatFrench2(q.getColumn(0).isNull() ? 0.0 : q.getColumn(0).getDouble());
      const std::string brut = q.getColumn(1).getString();
      const QDate d = ParseIsoDate(brut);
      saisie.DateSolde = d.isValid() ? FrenchDate(d) : Trim(brut);
    }
  }

  // The dialog receives the check as a callback, so it can refuse an entry while still open. When
  // it returns false nothing is written.
  if (!FVue.SaisirSocieteEtSolde(saisie, [](const TSaisieSociete& s) { return ValiderSaisieSolde(s, Today()); }))
    return;

  const std::string nom = Trim(saisie.Nom);
  // An empty name is a legitimate way to erase it, so it asks for confirmation, with No as the
  // default.
  if (nom.empty() && !FPrompts.Confirm(ui::PromptKind::Question,
                                       "Le nom société/client est vide. Confirmer l'effacement ?", false))
    return;

  double solde = 0;
  QDate dateSolde;
  // ValiderSaisieSolde returns only a message, so the text is parsed again here for the values. A
  // blank balance stops the test at its first term and leads to the branch that sets both columns
  // to NULL.
  const bool avecSolde = !Trim(saisie.Solde).empty() && ParseMontantSaisi(saisie.Solde, solde) &&
                         ParseDateSaisie(saisie.DateSolde, dateSolde);

  std::string sql = "UPDATE T_COMPTES SET   client_raison_sociale = :client_raison_sociale, ";
  sql += avecSolde ? "  solde_initial = :solde_initial,   date_solde_initial = :date_solde_initial, "
                   : "  solde_initial = NULL, date_solde_initial = NULL, ";
  sql += "  date_modification = :date_modification, ";
  sql += "  heure_modification = :heure_modification, ";
  sql += "  user_modification = :user_modification ";
  sql += "WHERE compte_id = :compte_id";
  SQLite::Statement u(FDm.Db(), sql);
  u.bind(":client_raison_sociale", nom);
  // These two parameters exist only in the first form of the SQL; binding a name the statement
  // does not contain makes SQLiteCpp throw.
  if (avecSolde) {
    u.bind(":solde_initial", solde);
    u.bind(":date_solde_initial", IsoDate(dateSolde));
  }
  // Read once for both columns, so a save around midnight cannot pair one day's date with the next
  // day's time.
  const QDateTime maintenant = Now();
  u.bind(":date_modification", IsoDate(maintenant.date()));
  u.bind(":heure_modification", IsoTime(maintenant.time()));
  u.bind(":user_modification", FDm.user_courant_login);
  u.bind(":compte_id", static_cast<int64_t>(compteId));
  u.exec();

  FDm.LogOperation("COMPTES",
                   "Nom société/client renseigné pour compte_id=" + std::to_string(compteId) + " : " + nom + " ; " +
                       (avecSolde ? "solde initial " + FormatFrench2(solde) + " au début du " + FrenchDate(dateSolde)
                                  : std::string("aucun solde initial")),
                   "OK", kSource);
  FVue.RafraichirFenetreComptes();
}

// ---------------------------------------------------------------- last synchronisation

TControleurPrincipal::TStatutSync TControleurPrincipal::StatutSync() const {
  TStatutSync s;
  int nb = 0;
  QDateTime date;
  ChargerStatutDerniereSync(FDm, nb, date);
  // Before any synchronisation there is no valid date, and the default status is returned.
  if (!date.isValid()) return s;
  // The quotes around the a keep Qt from reading it as the am/pm marker.
  s.Texte = "Derniere synchronisation le " + date.toString("dd/MM/yyyy 'a' HH:mm").toStdString() + " --- " +
            std::to_string(nb) + " nouvelle(s) ecriture(s) au total";
  s.Vert = nb >= 1;
  return s;
}

// Fills the rows that DoubleClicDerniereSync indexes.
void TControleurPrincipal::ChargerDerniereSync() { ChargerDerniereSyncParCompte(FDm, &FDerniereSync); }

void TControleurPrincipal::DoubleClicDerniereSync(int ALigne) {
  if (ALigne < 0 || ALigne >= int(FDerniereSync.rows.size())) return;
  const TDerniereSyncCompte& r = FDerniereSync.rows[std::size_t(ALigne)];
  // The IBAN is copied, and r is not used once the window opens, because a reload of FDerniereSync
  // would leave that reference dangling.
  const std::string iban = Trim(r.iban);
  if (iban.empty()) return;
  if (!SessionPermise("Consultation")) return;
  // Unlike the accounts grid, only the bank name is consulted here to tell a card from an account.
  const bool carte = NomBanqueMarqueCarte(r.nom_banque);
  AvecSuspension([&] {
    if (carte)
      FVue.OuvrirCartes(iban);
    else
      FVue.OuvrirReleves(iban, true);
  });
}

// ---------------------------------------------------------------- toolbar

void TControleurPrincipal::BtnRelevesClick() {
  if (!SessionPermise("Consultation")) return;
  // The empty IBAN means that no account was chosen beforehand, unlike the double-click paths.
  AvecSuspension([&] { FVue.OuvrirReleves({}, false); });
}

void TControleurPrincipal::BtnCartesClick() {
  if (!SessionPermise("Consultation")) return;
  AvecSuspension([&] { FVue.OuvrirCartes({}); });
}

void TControleurPrincipal::BtnLogsModalClick() {
  AvecSuspension([&] { FVue.OuvrirLogs(); });
}

void TControleurPrincipal::BtnUtilisateursQuorvaneClick() {
  AvecSuspension([&] {
    // The connection is tested inside the suspended action, so the idle timer is also held while
    // the warning is on screen.
    if (FDm.Connected())
      FVue.OuvrirUtilisateurs();
    else
      FPrompts.Warning(kBaseNonConnectee);
  });
}

void TControleurPrincipal::BtnCGVClick() {
  AvecSuspension([&] {
    if (FDm.Connected())
      FVue.OuvrirCGV();
    else
      FPrompts.Warning(kBaseNonConnectee);
  });
}

void TControleurPrincipal::BtnSocieteClick() {
  // Stricter than SessionPermise, and logged under its own source, because this form is for level
  // 9 alone.
  if (FDm.NiveauUtilisateurActuel() < 9) {
    FDm.LogOperation("DROITS", "Tentative d'ouverture Identification societe refusee pour " + FDm.user_courant_login,
                     "REFUSE", "Societe");
    FPrompts.Warning("Identification societe reservee au niveau 9 (administrateur).");
    return;
  }
  if (!FDm.Connected()) {
    FPrompts.Warning(kBaseNonConnectee);
    return;
  }
  FDm.LogOperation("SOCIETE", "Ouverture de la fiche identification societe par " + FDm.user_courant_login, "DEBUT",
                   "Societe");
  std::string raison, erreur;
  bool ok = false;
  AvecSuspension([&] { ok = TIdentificationSociete::ConfigurerSocieteEmettrice(ConnectionOf(FDm), raison, erreur); });
  if (ok) {
    // Stored before the title is rebuilt, as the title is computed from the data module.
    FDm.societe_courante_raison = raison;
    MettreAJourTitreApplication();
    // Leaving the form without saving gives false with an empty error, and then nothing is shown.
    FPrompts.Information("Identification societe enregistree : " + raison);
  } else if (!erreur.empty()) {
    FPrompts.Warning(erreur);
  }
}

// ---------------------------------------------------------------- accounts and synchronisation

void TControleurPrincipal::Button9Click() {
  if (!SessionPermise("Action")) return;
  // The account list and its memory table belong to a running synchronisation.
  if (FSync.SyncEnCours()) {
    FPrompts.Warning(kAttendreSynchro);
    return;
  }
  // A person's action has its own budget of waits: one an earlier run spent must not leave
  // this list without its new tries.
  NouveauBudgetAttentes(FDm);
  const std::string token = ObtenirTokenBridge(FDm, FEtat.Edit2, FEtat.Edit1);
  // Stored even when blank, so a failed refresh also wipes the earlier token and Button3Click
  // stops with its own message instead of using an old one.
  Fbtoken = token;
  FEtat.Edit2 = token;
  if (Trim(token).empty()) {
    FDm.LogOperation("COMPTES", "Liste comptes annulée : token Bridge manquant", "ECHEC", kSource);
    FPrompts.Warning("Token Bridge manquant ou impossible à rafraîchir");
    return;
  }
  FDm.LogOperation("COMPTES", "Chargement liste des comptes Bridge", "DEBUT", kSource);
  if (liste_compte(FDm, token, true))
    FDm.LogOperation("COMPTES", "Liste des comptes Bridge terminée", "OK", kSource);
  else
    FDm.LogOperation("COMPTES", "Liste des comptes Bridge non rafraichie : reponse incomplete ou en echec", "ECHEC",
                     kSource);
  // Reloaded after a failure too, so the grid shows whatever the database now holds.
  FVue.RafraichirFenetreComptes();
}

void TControleurPrincipal::Button4Click() {
  if (!SessionPermise("Action")) return;
  // Runs before the level 8 test, so levels 6 and 7 still refresh the account list before being
  // refused the synchronisation. It returns no result: a failure there does not stop the steps
  // below, which rely on the rows in the grid.
  Button9Click();
  if (FDm.NiveauUtilisateurActuel() < 8) {
    FDm.LogOperation("DROITS", "Tentative de synchronisation manuelle refusee pour " + FDm.user_courant_login,
                     "REFUSE", "Form2.Button4Click");
    FPrompts.Warning("Synchronisation reservee aux niveaux 8 et 9.");
    return;
  }
  // Applies only to a grid that was loaded and found empty; one that was never loaded proves
  // nothing about the accounts and does not block.
  if (FComptes.Ouverte && FComptes.Lignes.empty()) {
    FPrompts.Warning("Vous devez ajouter un cpte bancaire");
    return;
  }
  FSync.LancerSynchro(false);
}

// ---------------------------------------------------------------- service actions

void TControleurPrincipal::Button1Click() {
  if (!SessionPermise("Action")) return;
  // Refused during a synchronisation, like the other actions that reload bank or account data.
  if (FSync.SyncEnCours()) {
    FPrompts.Warning(kAttendreSynchro);
    return;
  }
  TSuspensionInactivite suspension(FInactivite);
  FDm.LogOperation("PROVIDERS", "Ouverture de la liste des banques", "DEBUT", kSource);
  std::string information;
  {
    // The block gives the normal cursor back before the list opens, whichever branch ran.
    Sablier sablier(FVue);
    const int recues = ChargerTousLesProviders(FDm);
    // Zero or less is taken as no answer, and the local cache is loaded instead so the list can
    // still open. Otherwise the banks received are added to the cache: 400 received with 3 unknown
    // gives "400 banques verifiees" and "3 nouvelle(s)".
    if (recues <= 0) {
      const int cache = ChargerProvidersDepuisCache(FDm);
      information = "Bridge injoignable - affichage du cache local : " + std::to_string(cache) + " banque(s).";
    } else {
      const int ajoutees = EnregistrerProvidersDansCache(FDm);
      information = std::to_string(recues) + " banques verifiees depuis Bridge - " + std::to_string(ajoutees) +
                    " nouvelle(s) ajoutee(s) au cache.";
    }
  }
  FDm.LogOperation("PROVIDERS", information, "OK", kSource);
  FVue.AfficherListeBanques(information);
}

void TControleurPrincipal::BtnResetCacheBanquesClick() {
  if (!SessionPermise("Action")) return;
  if (FSync.SyncEnCours()) {
    FPrompts.Warning(kAttendreSynchro);
    return;
  }
  // Asked after the busy test, so nobody confirms a reset that would then be refused.
  if (!FPrompts.Confirm(ui::PromptKind::Question,
                        "Reinitialiser completement le cache des banques ?\r\n(la liste sera rechargee depuis Bridge)",
                        /*ADefaultYes*/ false))
    return;
  int n = 0;
  {
    Sablier sablier(FVue);
    n = ReinitialiserCacheProviders(FDm);
    // Called whatever the result, so an open bank list follows the data now in memory; the block
    // also ends the hourglass before the message.
    FVue.BanquesRechargees();
  }
  if (n <= 0)
    FPrompts.Warning("Bridge injoignable : le cache existant a ete conserve.");
  else
    FPrompts.Information("Cache reinitialise : " + std::to_string(n) + " banques rechargees.");
}

void TControleurPrincipal::Button2Click() {
  if (!SessionPermise("Action")) return; // nor a service token
  // Fbtoken is emptied first, but FEtat.Edit2 changes only on the last line: a failed connection
  // or request returns early and leaves the earlier token there.
  Fbtoken.clear();
  FVue.ViderMemo1();
  FVue.ViderMemo2();
  const TTraceSink memo = [this](const std::string& l) { FVue.EcrireMemo1(l); };

  HttpClient rest;
  if (!BridgeConnecter(rest)) {
    TraceEchecConnexion(memo, rest);
    return;
  }
  // The limit has to be set before the request, as it bounds what is read from the answer.
  rest.SetMaxBodyBytes(kReponseCourteMaxOctets);
  BridgeAjouterEntetes(rest, true);
  std::string reponse;
  // False here means no usable exchange took place. An HTTP error status still returns true and is
  // sorted out by TraceReponse.
  if (!rest.FullRequest("POST", "/v3/aggregation/authorization/token", BridgeCorpsExternalUser(FEtat.Edit1),
                        reponse)) {
    memo(rest.LastErrorText());
    return;
  }
  if (!TraceReponse(memo, rest, reponse)) return;

  JsonObject json;
  std::string erreur;
  if (!json.Load(reponse)) {
    erreur = "Réponse JSON Bridge invalide";
  } else {
    const std::string token = Trim(json.StringOf("access_token"));
    if (token.empty()) {
      erreur = "access_token absent dans la réponse Bridge";
    } else {
      Fbtoken = token;
      // The pane keeps the answer's shape, never the token itself.
      json.UpdateString("access_token", "***");
    }
    // Emitted after the masking above, so the order matters. An answer that is not JSON never
    // reaches this pane, only the error line does.
    FVue.DefinirMemo2(ExtraitReponse(json.Emit(false), kMemo2MaxCaracteres));
  }
  if (!erreur.empty()) memo("Erreur lecture token Bridge : " + erreur);
  // Reached only after an accepted answer. If no token could be read from it, Fbtoken is still
  // empty and Edit2 is blanked.
  FEtat.Edit2 = Fbtoken;
}

void TControleurPrincipal::Button3Click(int ALigne) {
  if (FDm.NiveauUtilisateurActuel() < 9) {
    FDm.LogOperation("DROITS", "Tentative d'ajout de compte bancaire refusee pour " + FDm.user_courant_login,
                     "REFUSE", kSource);
    FPrompts.Warning("Demande de compte bancaire reservee au niveau 9 (administrateur).");
    return;
  }
  FVue.ViderMemo1();
  FVue.ViderMemo2();
  if (!FDm.Connected()) {
    FPrompts.Warning("Base SQLite non connectee. Impossible de creer le lien bancaire.");
    return;
  }
  SQLite::Database* connexion = ConnectionOf(FDm);
  std::string erreurSmtp;
  // Mail is tested before anything is asked of Bridge: a session whose link cannot be sent would
  // be of no use to the owner.
  if (!TOKMail::VerifierSMTPPret(connexion, erreurSmtp, FDm.LogProc())) {
    FVue.EcrireMemo1("Creation du lien Bridge annulee : SMTP non configure ou non valide. " + erreurSmtp);
    FPrompts.Warning("Parametrage SMTP non valide.\r\nAucune session Bridge n'a ete creee.\r\n" + erreurSmtp);
    return;
  }

  // ALigne needs no check of its own: a closed grid, a bad row or an absent column all give an
  // empty string, and the picker then opens without defaults.
  auto champ = [&](const char* AChamp) { return FComptes.Ouverte ? FComptes.Texte(ALigne, AChamp) : std::string(); };
  std::string defautEmail = champ("client_email");
  if (defautEmail.empty()) defautEmail = champ("banque_contact_email");
  std::string defautNom = champ("client_raison_sociale");
  if (defautNom.empty()) defautNom = champ("banque_contact_nom");

  long long proprietaireId = 0;
  std::string nom, email;
  // The grid values are only suggestions; the id, name and email used from here on are the ones
  // the picker returns.
  if (!FVue.SelectionnerProprietaire(proprietaireId, nom, email, defautNom, defautEmail)) {
    FVue.EcrireMemo1("Creation du lien Bridge annulee : proprietaire non selectionne.");
    return;
  }
  email = Trim(email);
  if (email.empty() || email.find('@') == std::string::npos) {
    FPrompts.Warning("Email proprietaire manquant ou invalide.");
    return;
  }
  // The token is not renewed here, only required.
  if (Trim(FEtat.Edit2).empty()) {
    FPrompts.Warning("Token Bridge manquant. Recupere d'abord le token Bridge avant de creer la session.");
    return;
  }

  const TTraceSink memo = [this](const std::string& l) { FVue.EcrireMemo1(l); };
  HttpClient rest;
  if (!BridgeConnecter(rest)) {
    TraceEchecConnexion(memo, rest);
    return;
  }
  rest.SetMaxBodyBytes(kReponseCourteMaxOctets);
  memo("Creation session Bridge pour : " + nom + " <" + email + ">");
  JsonObject corps;
  corps.UpdateString("user_email", email);
  BridgeAjouterEntetes(rest, true, FEtat.Edit2);
  std::string reponse;
  if (!rest.FullRequest("POST", "/v3/aggregation/connect-sessions", corps.Emit(true), reponse)) {
    memo(rest.LastErrorText());
    return;
  }
  if (!TraceReponse(memo, rest, reponse)) {
    // Only a 401 concerns the token itself, so it alone is reported as refused; other statuses are
    // just traced.
    if (rest.ResponseStatusCode() == 401) SignalerTokenRefuse(FDm, FEtat.Edit2);
    return;
  }

  JsonObject json;
  // An answer that is not JSON is kept as received, so the pane and the link journal still show
  // what came back.
  const std::string texte = json.Load(reponse) ? json.Emit(false) : reponse;
  FVue.DefinirMemo2(ExtraitReponse(texte, kMemo2MaxCaracteres));
  std::string lien;
  // The first non-blank candidate wins: an answer holding both "url" and "redirect_url" gives
  // "url".
  for (const char* chemin : {"url", "redirect_url", "connect_url", "session.url", "resource.url"}) {
    lien = Trim(json.StringOf(chemin));
    if (!lien.empty()) break;
  }

  // The session exists from this point, so each of the four endings (no link, link refused, mail
  // sent, mail failed) writes one journal entry with the full answer text.
  if (lien.empty()) {
    const std::string message = "Session Bridge creee, mais lien utilisateur introuvable dans le JSON.";
    TProprietairesComptes::JournaliserLien(connexion, proprietaireId, nom, email, "", texte, "ECHEC", message);
    FPrompts.Warning(message + "\r\nRegarde Memo2 pour verifier le champ retourne par Bridge.");
    return;
  }
  if (std::string raison; !TOKMail::LienBridgeValide(lien, raison)) {
    // Whatever answered in the service's place must not write to the client in the company's name.
    const std::string message = "Session Bridge creee, mais lien refuse (" + raison + ") : aucun mail envoye a " + email;
    memo(message);
    TProprietairesComptes::JournaliserLien(connexion, proprietaireId, nom, email, lien, texte, "ECHEC", message);
    FPrompts.Warning(message + "\r\nLe lien recu de Bridge n'est pas une adresse https:// sure. Regarde Memo2.");
    return;
  }
  memo("Lien Bridge recupere : " + lien);
  bool envoye = false;
  // Sending may take a while without any input, so the idle timer is held until it returns.
  AvecSuspension([&] { envoye = EnvoyerMailLienBridge(FDm, email, nom, lien); });
  if (envoye) {
    const std::string message = "Lien Bridge envoye par mail a " + email;
    memo(message);
    TProprietairesComptes::JournaliserLien(connexion, proprietaireId, nom, email, lien, texte, "OK", message);
    FPrompts.Information("Lien d'autorisation bancaire envoye a " + email);
  } else {
    const std::string message = "Session Bridge creee, mais echec envoi mail a " + email;
    memo(message);
    TProprietairesComptes::JournaliserLien(connexion, proprietaireId, nom, email, lien, texte, "ECHEC", message);
    FPrompts.Warning(message + "\r\nVerifie les parametres SMTP dans Uokmail / T_PARAMETRES_SMTP.");
  }
}

void TControleurPrincipal::Log(const std::string& AMessage) {
  // The database log gets the bare message, and the pane gets it with the time in front. Pending
  // window messages are then processed, so other handlers may run before this call returns.
  FDm.LogOperation("INFO", AMessage, "", kSource);
  FVue.EcrireMemo1("[" + IsoTime(Now().time()) + "] " + AMessage);
  FVue.TraiterMessages();
}

} // namespace qv
