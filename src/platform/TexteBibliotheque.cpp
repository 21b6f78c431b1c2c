#include "platform/TexteBibliotheque.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace qv {

namespace {

struct TNote {
  std::string texte;
  TBibliotheque bibliotheque;
  bool avecPhrase;
};

// A box follows the failure it tells of closely: the last few texts are enough.
constexpr std::size_t kNotesGardees = 64;
// Shorter texts could be ordinary words of a message.
constexpr std::size_t kLongueurMini = 6;

std::mutex& Verrou() {
  static std::mutex m;
  return m;
}

std::deque<TNote>& Notes() {
  static std::deque<TNote> n;
  return n;
}

// What failed, for a library text that no French sentence leads; capitalised to open a line.
std::string Motif(TBibliotheque ABibliotheque, bool AMajuscule) {
  switch (ABibliotheque) {
  case TBibliotheque::Curl: return AMajuscule ? "Échange avec le serveur impossible" : "échange avec le serveur impossible";
  case TBibliotheque::SQLite: return AMajuscule ? "Erreur de la base de données" : "erreur de la base de données";
  case TBibliotheque::Xlsx: return AMajuscule ? "Écriture du fichier Excel impossible" : "écriture du fichier Excel impossible";
  }
  return {};
}

std::string Nettoye(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  std::size_t debut = 0;
  while (debut < s.size() && (s[debut] == ' ' || s[debut] == '\n' || s[debut] == '\r')) ++debut;
  return s.substr(debut);
}

bool FinitPar(const std::string& s, std::size_t fin, const std::string& suffixe) {
  return fin >= suffixe.size() && s.compare(fin - suffixe.size(), suffixe.size(), suffixe) == 0;
}

bool DebutDeLigne(const std::string& s, std::size_t pos) { return pos == 0 || s[pos - 1] == '\n'; }

} // namespace

std::string NoterTexteBibliotheque(TBibliotheque ABibliotheque, std::string ATexte, bool AAvecPhrase) {
  const std::string t = Nettoye(ATexte);
  if (t.size() < kLongueurMini) return ATexte;
  std::lock_guard<std::mutex> garde(Verrou());
  auto& n = Notes();
  n.erase(std::remove_if(n.begin(), n.end(), [&](const TNote& x) { return x.texte == t; }), n.end());
  n.push_front({t, ABibliotheque, AAvecPhrase});
  if (n.size() > kNotesGardees) n.pop_back();
  return ATexte;
}

std::string SansTexteBibliotheque(const std::string& AMessage) {
  std::deque<TNote> notes;
  {
    std::lock_guard<std::mutex> garde(Verrou());
    notes = Notes();
  }
  // The longest first: a text that holds a shorter one goes whole.
  std::stable_sort(notes.begin(), notes.end(),
                   [](const TNote& a, const TNote& b) { return a.texte.size() > b.texte.size(); });
  std::string m = AMessage;
  for (const TNote& note : notes) {
    for (std::size_t p = m.find(note.texte); p != std::string::npos; p = m.find(note.texte, p)) {
      std::size_t debut = p, fin = p + note.texte.size();
      if (!note.avecPhrase) {
        // Nothing in French says what failed: the kind of failure stands in its place.
        const std::string motif = Motif(note.bibliotheque, DebutDeLigne(m, p));
        m.replace(debut, fin - debut, motif);
        p = debut + motif.size();
        continue;
      }
      if (FinitPar(m, debut, " (") && fin < m.size() && m[fin] == ')') {
        debut -= 2;
        ++fin;
      } else if (FinitPar(m, debut, " : ")) {
        debut -= 3;
      } else if (FinitPar(m, debut, ": ")) {
        debut -= 2;
      } else if (FinitPar(m, debut, " - ")) {
        debut -= 3;
      } else if (FinitPar(m, debut, "\r\n")) {
        debut -= 2;
      } else if (FinitPar(m, debut, "\n")) {
        debut -= 1;
      }
      m.erase(debut, fin - debut);
      p = debut;
    }
  }
  return m;
}

} // namespace qv
