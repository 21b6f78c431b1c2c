/*
 * Builds the company form at fixed positions and moves its data between the edits and a
 * TSocieteEcran. Init must hand over the data module before the window is shown, because the first
 * show loads the record. Enregistrer gathers the edits through Ecran(), passes them to the core
 * and closes the window when the save succeeds. A refusal shows the core's message and leaves the
 * typed text in place.
 */
#include "windows/FormIdentificationSociete.h"

#include "platform/Text.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <string>

namespace qv {

TFormIdentificationSociete::TFormIdentificationSociete(QWidget* AOwner, ui::Prompts& APrompts)
    : QDialog(AOwner), FPrompts(APrompts) {
  setObjectName(QStringLiteral("TIdentificationSociete"));
  setWindowTitle(QStringLiteral("Identification societe - rapports Quorvane"));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  setFixedSize(620, 542);
  // Half of 620 x 542 is 310 x 271, so the window is centred in the area free of task bars. With a
  // free area of 1920 x 1040 at the origin, the centre is (959, 519) and the window goes to (649,
  // 248). With no screen the default position is kept.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(310, 271));

  // The text is read as UTF-8 because some captions have accents, while object names are plain
  // Latin-1. The label is owned by the dialog through its parent.
  auto label = [this](const char* name, const char* text, int left, int top) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setObjectName(QString::fromLatin1(name));
    l->move(left, top);
    l->adjustSize();
    return l;
  };
  auto edit = [this](const char* name, int left, int top, int width) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(left, top, width, 21);
    return e;
  };
  // A caption with its edit 16 pixels below at the same left: Label<key> over Edit<key>.
  auto champ = [&label, &edit](const std::string& key, const char* text, int left, int top, int width) {
    // The temporary string lives until the call ends, long enough for the name to be copied into a
    // QString. For key "Siret" at top 56, this makes LabelSiret at 56 and EditSiret at 72.
    label(("Label" + key).c_str(), text, left, top);
    return edit(("Edit" + key).c_str(), left, top + 16, width);
  };

  LabelTitre = label("LabelTitre", "Identification de la societe et destinataire des rapports Quorvane", 24, 16);
  QFont bold = LabelTitre->font();
  bold.setBold(true);
  bold.setPointSize(10);
  LabelTitre->setFont(bold);
  // The label was sized for the normal font, so it must be measured again or the bold title would
  // be cut.
  LabelTitre->adjustSize();

  EditRaisonSociale = champ("RaisonSociale", "Raison sociale *", 24, 56, 289);
  EditRaisonSociale->setMaxLength(200); // the column's size; the name goes into every mail's headers
  EditSiret = champ("Siret", "SIRET", 336, 56, 241);
  EditAdresse = champ("Adresse", "Adresse", 24, 104, 553);
  EditCodePostal = champ("CodePostal", "Code postal", 24, 152, 121);
  EditVille = champ("Ville", "Ville", 168, 152, 409);
  EditTelephone = champ("Telephone", "Téléphone", 24, 200, 193);
  EditEmail = champ("Email", "Courriel (Email) des rapports de synchronisation *", 240, 200, 337);
  EditContactNom = champ("ContactNom", "Nom du contact (optionnel)", 24, 248, 553);
  // The contact e-mail has no visible field, and EditContactNom takes the full row. The hidden
  // edit is still filled by FormShow and read by Ecran(), so the stored value survives a save
  // instead of being overwritten with an empty one.
  QLabel* labelContactEmail = label("LabelContactEmail", "Contact email", 336, 248);
  EditContactEmail = edit("EditContactEmail", 336, 264, 241);
  labelContactEmail->hide();
  EditContactEmail->hide();
  EditRepertoireExport = champ("RepertoireExport", "Répertoire des exports", 24, 296, 489);
  BtnChoisirRepertoire = new QPushButton(QStringLiteral("..."), this);
  BtnChoisirRepertoire->setObjectName(QStringLiteral("BtnChoisirRepertoire"));
  BtnChoisirRepertoire->setGeometry(520, 310, 57, 25);
  // No button of this window is a default one, so Enter in an edit does not save or close it.
  BtnChoisirRepertoire->setAutoDefault(false);
  EditCodeSecuriteConsole =
      champ("CodeSecuriteConsole", "Code de securite des commandes (8 caracteres) *", 24, 344, 193);
  // Limits the length from above only; a shorter code can still be typed and is left to the save
  // to judge.
  EditCodeSecuriteConsole->setMaxLength(8);
  // Typed in capitals, as the code is stored.
  connect(EditCodeSecuriteConsole, &QLineEdit::textEdited, this, [this](const QString& t) {
    // textEdited fires for user edits and not for setText, so the replacement below doesn't call
    // this handler again.
    const QString up = t.toUpper();
    if (up == t) return;
    // setText moves the cursor to the end. Without restoring it, a letter inserted in the middle
    // would send the next one to the end of the code.
    const int pos = EditCodeSecuriteConsole->cursorPosition();
    EditCodeSecuriteConsole->setText(up);
    EditCodeSecuriteConsole->setCursorPosition(pos);
  });

  MemoInfo = new QPlainTextEdit(this);
  MemoInfo->setObjectName(QStringLiteral("MemoInfo"));
  MemoInfo->setGeometry(24, 400, 553, 73);
  MemoInfo->setReadOnly(true);
  MemoInfo->setBackgroundRole(QPalette::Window);
  MemoInfo->viewport()->setBackgroundRole(QPalette::Window);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("PanelBottom"));
  // The bar takes the bottom 48 pixels, from 494 to 542, below the memo that ends at 473. The
  // buttons are children of the panel, so their top of 12 is 506 in the window.
  panel->setGeometry(0, 542 - 48, 620, 48);
  BtnEnregistrer = new QPushButton(QStringLiteral("Enregistrer"), panel);
  BtnEnregistrer->setObjectName(QStringLiteral("BtnEnregistrer"));
  BtnEnregistrer->setGeometry(360, 12, 112, 25);
  BtnEnregistrer->setAutoDefault(false);
  BtnAnnuler = new QPushButton(QStringLiteral("Annuler"), panel);
  BtnAnnuler->setObjectName(QStringLiteral("BtnAnnuler"));
  BtnAnnuler->setGeometry(488, 12, 112, 25);
  BtnAnnuler->setAutoDefault(false);

  connect(BtnChoisirRepertoire, &QPushButton::clicked, this, &TFormIdentificationSociete::BtnChoisirRepertoireClick);
  connect(BtnEnregistrer, &QPushButton::clicked, this, &TFormIdentificationSociete::BtnEnregistrerClick);
  connect(BtnAnnuler, &QPushButton::clicked, this, &TFormIdentificationSociete::BtnAnnulerClick);
}

// Call before showing the window. The module is kept by address, so it must outlive the window;
// the saved flag is reset for this use.
void TFormIdentificationSociete::Init(TDataModule1& ADataModule) {
  FDataModule = &ADataModule;
  FEnregistre = false;
}

void TFormIdentificationSociete::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // Qt sends a show event at each showing, also after a hide. The flag keeps a later one from
  // reloading the record over unsaved typing.
  if (FMontree) return;
  FMontree = true;
  FormShow();
}

void TFormIdentificationSociete::FormShow() {
  // Without a module or an open base the edits stay blank and the memo is not filled; the window
  // itself remains open.
  if (!FDataModule || !FDataModule->Connected()) {
    FPrompts.Warning("Base SQLite non connectee.");
    return;
  }
  ui::RunGuarded(FPrompts, [this] {
    TSocieteEcran e;
    std::string erreur;
    // The result is tested at the end: the edits are filled with whatever the record holds even
    // when the load reports a problem, and the warning comes once the form is complete.
    const bool ok = TIdentificationSociete::ChargerEcran(*FDataModule, e, erreur);
    EditRaisonSociale->setText(QString::fromStdString(e.raison_sociale));
    EditSiret->setText(QString::fromStdString(e.siret));
    EditAdresse->setText(QString::fromStdString(e.adresse));
    EditCodePostal->setText(QString::fromStdString(e.code_postal));
    EditVille->setText(QString::fromStdString(e.ville));
    EditTelephone->setText(QString::fromStdString(e.telephone));
    EditEmail->setText(QString::fromStdString(e.email));
    EditContactNom->setText(QString::fromStdString(e.contact_nom));
    EditContactEmail->setText(QString::fromStdString(e.contact_email));
    EditRepertoireExport->setText(QString::fromStdString(e.repertoire_export));
    EditCodeSecuriteConsole->setText(QString::fromStdString(e.code_securite_console));
    MemoInfo->setPlainText(QStringLiteral(
        "L'email des rapports de synchronisation est obligatoire et controle a l'enregistrement.\n"
        "Il recevra les rapports automatiques et les alertes de consentement.\n"
        "Le code console est obligatoire pour les commandes synchro et export."));
    if (!ok) FPrompts.Warning(erreur);
  });
}

TSocieteEcran TFormIdentificationSociete::Ecran() const {
  TSocieteEcran e;
  // Nothing is trimmed or checked here. A field added to the record must be added both here and in
  // FormShow, or a save would send it with its default value.
  e.raison_sociale = EditRaisonSociale->text().toStdString();
  e.siret = EditSiret->text().toStdString();
  e.adresse = EditAdresse->text().toStdString();
  e.code_postal = EditCodePostal->text().toStdString();
  e.ville = EditVille->text().toStdString();
  e.telephone = EditTelephone->text().toStdString();
  e.email = EditEmail->text().toStdString();
  e.contact_nom = EditContactNom->text().toStdString();
  e.contact_email = EditContactEmail->text().toStdString();
  e.repertoire_export = EditRepertoireExport->text().toStdString();
  e.code_securite_console = EditCodeSecuriteConsole->text().toStdString();
  return e;
}

void TFormIdentificationSociete::BtnChoisirRepertoireClick() {
  // The dialog starts from the folder typed so far, without surrounding blanks. Cancelling gives
  // no value and leaves the edit as it was.
  const auto choisi = FPrompts.ChooseFolder("Choisir le repertoire des exports bancaires",
                                            Trim(EditRepertoireExport->text().toStdString()));
  if (choisi) EditRepertoireExport->setText(QString::fromStdString(*choisi));
}

void TFormIdentificationSociete::BtnEnregistrerClick() {
  ui::RunGuarded(FPrompts, [this] {
    std::string erreur;
    // FormShow warns but doesn't close the window, so Enregistrer can still be clicked when Init
    // was never called.
    if (!FDataModule) {
      FPrompts.Warning("Impossible d'enregistrer la societe emettrice :\r\nBase SQLite non connectee");
      return;
    }
    // erreur is filled by the core on refusal; returning here keeps the window open with the typed
    // values.
    if (!TIdentificationSociete::EnregistrerEcran(*FDataModule, Ecran(), erreur)) {
      FPrompts.Warning("Impossible d'enregistrer la societe emettrice :\r\n" + erreur);
      return;
    }
    // Set only after a successful save and before closing, so the caller finds it ready when
    // exec() returns.
    FEnregistre = true;
    accept();
  });
}

} // namespace qv
