// The statements and cards review windows on a company file of 100,000 statement lines over
// four IBANs and 10,000 card lines, offscreen, through the real windows and controllers:
// each figure is the time from the user's action to the repainted grid, set against its goal.
#include "BenchData.h"
#include "export/ExportSelection.h"
#include "support/TestSupport.h"
#include "ui/DataGrid.h"
#include "ui/Prompts.h"
#include "windows/UCartesBancairesModal.h"
#include "windows/URelevesBancairesModal.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLignes = 100000;
constexpr int kCartes = 10000;
// Reads the resident size the kernel reports at this moment, not a peak. std::stol skips the
// blanks after "VmRSS:" and stops before the unit, so "VmRSS:   204800 kB" gives 204800, which the
// callers print as 200.0 Mo. Without such a line the result is 0.
long MemoireKo() {
  std::ifstream f("/proc/self/status");
  std::string ligne;
  while (std::getline(f, ligne))
    if (ligne.rfind("VmRSS:", 0) == 0) return std::stol(ligne.substr(6));
  return 0;
}

// Time of an action up to the repainted window, in seconds.
double Mesurer(QWidget& AFenetre, const std::function<void()>& AAction) {
  // Events left over from earlier steps run before the clock starts, otherwise their cost would be
  // charged to this action.
  QApplication::processEvents();
  const auto t0 = Clock::now();
  AAction();
  // Work the action only queued runs here, and repaint() then paints at once instead of posting a
  // request, so both fall inside the measured time.
  QApplication::processEvents();
  AFenetre.repaint();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Times come in seconds and are printed in milliseconds. A ratio above 1 misses the goal: 0.025 s
// against 0.05 s prints 25.0 ms, 50 ms and 0.50.
void Afficher(const char* ANom, double ASecondes, double AObjectif) {
  std::printf("%-48s %8.1f ms   objectif %6.0f ms   rapport %.2f\n", ANom, ASecondes * 1000, AObjectif * 1000,
              ASecondes / AObjectif);
}

// The worst of a series of keystrokes typed into an edit, each to its repainted grid.
double Frappes(QWidget& AFenetre, QLineEdit* AEdit, const char* ATexte) {
  // Each key is measured alone while the text grows, so "sncf" filters on s, sn, snc and then
  // sncf, and the slowest of the four is returned. An empty text returns 0.
  double pire = 0;
  for (const char* p = ATexte; *p; ++p)
    pire = std::max(pire, Mesurer(AFenetre, [&] { QTest::keyClick(AEdit, *p); }));
  return pire;
}

// Opening a header's drop-down and choosing a value in it.
double Entonnoir(QWidget& AFenetre, qv::ui::DataGridView* AGrille, const char* AChamp, int& AValeurs) {
  // Returns the slower of the two actions, opening and choosing, not their sum. AValeurs is an
  // output, so callers store the result first and print the count afterwards.
  const int col = AGrille->Model()->ColumnIndex(AChamp);
  double ouvrir = Mesurer(AFenetre, [&] { AGrille->OpenColumnFilter(col); });
  // The list is fetched only once the drop-down has been opened. If there is none, the count is 0
  // and the choice below does nothing.
  auto* liste = AGrille->ColumnFilterList();
  AValeurs = liste ? liste->ValueCount() : 0;
  if (getenv("DETAIL")) std::printf("   ouvrir %.1f ms\n", ouvrir * 1000);
  double choisir = Mesurer(AFenetre, [&] {
    // Takes the middle entry, for example index 3 of 7 values.
    if (liste) liste->Choose(AValeurs / 2);
  });
  if (getenv("DETAIL")) std::printf("   choisir %.1f ms\n", choisir * 1000);
  // Goes through Mesurer for its event handling and repaint, and the time is dropped. The
  // criterion must go so that the next measure starts from the unfiltered column.
  Mesurer(AFenetre, [&] { AGrille->Model()->RemoveCriterion(AChamp); });
  if (getenv("DETAIL")) { // once more, over the values the first opening ordered
    auto t0 = Clock::now();
    auto v = AGrille->Model()->DistinctSources(col);
    auto t1 = Clock::now();
    { qv::ui::ColumnFilterPopup p(AGrille->Model()->FilterChoices(col), nullptr); }
    auto t2 = Clock::now();
    std::printf("   de nouveau : distinct %.1f ms, popup %.1f ms\n", std::chrono::duration<double>(t1 - t0).count() * 1000,
                std::chrono::duration<double>(t2 - t1).count() * 1000);
  }
  return std::max(ouvrir, choisir);
}

} // namespace

// Prints figures only: a missed goal shows in its ratio and the exit status stays 0.
int main(int argc, char** argv) {
  // Must come before QApplication is built, since Qt picks its platform plugin in that
  // constructor.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Declared before the store, so the folder is destroyed after the store that was opened in it.
  qv::test::TempProgramFolder dossier;
  auto dm = qv::test::OpenStore(dossier);
  dm->user_courant_login = "bench";
  dm->user_courant_niveau = 9;
  bench::RemplirEcritures(dm->Db(), kLignes, kCartes, true);
  qv::ui::ScriptedPrompts prompts;
  qv::ui::ScopedPrompts portee(prompts);
  // A file in use already has the indexes the selection creates on its first run.
  qv::ChargerExportEnMemTable(*dm, "", "", "", "", false, "NOCARD");
  std::printf("%d lignes de releves sur 4 IBAN, %d lignes de carte, hors ecran\n", kLignes, kCartes);

  {
    // The block destroys this window before the cards window is built.
    qv::TFormRelevesBancairesModal f(nullptr, *dm, prompts);
    f.Demarrer("", false);
    f.show();
    const double go = Mesurer(f, [&] { f.BtnGo->click(); });
    if (f.Controleur().Detail().RowCount() == 0) std::puts("(aucune ligne chargee)");
    Afficher("Releves : GO jusqu'a la grille peinte", go, 1.0);
    f.BtnNouvelleSelection->click();
    Afficher("Releves : frappe dans \"Libelle :\" (sncf, la pire)", Frappes(f, f.EditFiltreLibelle, "sncf"), 0.05);
    f.BtnGo->click(); // the search text stays and applies to the reloaded lines
    Afficher("Releves : effacer la recherche (Effacer filtres)", Mesurer(f, [&] { f.BtnEffacerFiltres->click(); }),
             0.05);
    Afficher("Releves : frappe dans \"Montant >=\" (1500, la pire)", Frappes(f, f.EditFiltreMontantMini, "1500"),
             0.05);
    Afficher("Releves : Effacer filtres", Mesurer(f, [&] { f.BtnEffacerFiltres->click(); }), 0.05);
    double recap = 0;
    // Ends on row 0 so that each of the four steps moves to a different row from the one before.
    for (int r : {1, 2, 3, 0}) recap = std::max(recap, Mesurer(f, [&] { f.viewRecap->SetFocusedRow(r); }));
    Afficher("Releves : changement de ligne du recap (le pire)", recap, 0.05);
    int valeurs = 0;
    f.Controleur().AppliquerFiltreDetail(""); // every account: the longest lists
    const double libelle = Entonnoir(f, f.viewDetail, "libelle_origine", valeurs);
    std::printf("  (entonnoir \"Libelle d'origine\" : %d valeurs)\n", valeurs);
    Afficher("Releves : entonnoir d'en-tete, libelles", libelle, 0.05);
    const double dates = Entonnoir(f, f.viewDetail, "Date_ecriture", valeurs);
    std::printf("  (entonnoir \"Date ecriture\" : %d valeurs)\n", valeurs);
    Afficher("Releves : entonnoir d'en-tete, dates", dates, 0.05);
    std::vector<double> dix;
    for (int i = 0; i < 10; ++i) {
      // Kept outside the measure: the ten figures cover the GO click alone.
      f.BtnNouvelleSelection->click();
      dix.push_back(Mesurer(f, [&] { f.BtnGo->click(); }));
    }
    if (getenv("DETAIL"))
      for (double d : dix) std::printf("   rechargement %.1f ms\n", d * 1000);
    std::sort(dix.begin(), dix.end());
    // With ten sorted values the median is the mean of the fifth and sixth, at indexes 4 and 5.
    Afficher("Releves : GO, mediane de dix rechargements", (dix[4] + dix[5]) / 2, 1.0);
    Afficher("Releves : GO, le pire de dix rechargements", dix.back(), 1.0);
    if (getenv("DETAIL")) {
      const auto t0 = Clock::now();
      f.Controleur().Charger();
      std::printf("   controleur seul %.1f ms\n", std::chrono::duration<double>(Clock::now() - t0).count() * 1000);
    }
    // What the load itself costs, without any window: the part of GO the grids cannot take away.
    double seul = 1e9;
    // The best of three passes, to keep outside disturbance out of the figure.
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      qv::ChargerExportEnMemTable(*dm, "", "", "", "", false, "NOCARD");
      seul = std::min(seul, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    // The bare loads above went through the same data module, so the window loads its own lines
    // again before the export is measured.
    f.BtnNouvelleSelection->click();
    f.BtnGo->click();
    std::printf("  (dont la selection des lignes seule, sans fenetre : %.1f ms)\n", seul * 1000);
    // Read while the window and its loaded lines are still alive.
    const double mo = MemoireKo() / 1024.0;
    std::printf("%-48s %8.1f Mo   objectif %6.0f Mo   rapport %.2f\n", "Memoire du processus apres dix GO", mo, 200.0,
                mo / 200.0);
    // The export's own reload, up to its confirmation box (answered No).
    f.EditRepertoire->setText(QString::fromStdString((dossier.path() / "exports").string()));
    Clock::time_point t0, boite;
    // Stamps the time when the box whose text begins with these words comes up, so the measure
    // ends there and not when click() returns.
    prompts.onPrompt = [&](const qv::ui::ScriptedPrompts::Entry& e) {
      if (e.text.rfind("CONFIRMER L'EXPORT", 0) == 0) boite = Clock::now();
    };
    prompts.answers = {qv::ui::ScriptedPrompts::Answer::No};
    t0 = Clock::now();
    f.BtnExportCSV->click();
    // The callback holds a reference to boite, a local of this block, while prompts outlives it
    // and serves the next window.
    prompts.onPrompt = nullptr;
    Afficher("Releves : Export CSV jusqu'a sa confirmation", std::chrono::duration<double>(boite - t0).count(), 1.0);
  }
  {
    qv::TFormCartesBancairesModal f(nullptr, *dm, prompts);
    f.Demarrer("", false);
    f.show();
    Afficher("Cartes : GO jusqu'a la grille peinte", Mesurer(f, [&] { f.BtnGo->click(); }), 1.0);
    Afficher("Cartes : frappe dans \"Libelle :\" (sncf, la pire)", Frappes(f, f.EditFiltreLibelle, "sncf"), 0.05);
    Afficher("Cartes : Effacer filtres", Mesurer(f, [&] { f.BtnEffacerFiltres->click(); }), 0.05);
    // Stands in for the correction dialog: it lengthens one text so that the line really changes,
    // leaves the other fields alone and returns true to accept.
    f.Controleur().FDemandes.ModifierCarte = [](QDate&, std::string&, std::string&, std::string& ABridge, double&) {
      ABridge += " corrige";
      return true;
    };
    // The line to correct is focused beforehand, outside the measured time.
    f.viewDetail->SetFocusedRow(10);
    Afficher("Cartes : enregistrer une correction (recharge)", Mesurer(f, [&] { f.BtnModifier->click(); }), 1.0);
  }
  // Both windows are destroyed by now, but memory the allocator has kept still counts as resident.
  const double mo = MemoireKo() / 1024.0;
  std::printf("%-48s %8.1f Mo   objectif %6.0f Mo   rapport %.2f\n", "Memoire du processus a la fin", mo, 200.0,
              mo / 200.0);
  return 0;
}
