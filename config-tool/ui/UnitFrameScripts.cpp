/*
 * Edits a script instance: its interval, its language and its source text. Interval and language
 * travel through the INI, the source through a text file of its own whose encoding is remembered
 * from loading to saving. The syntax check works on what the widgets hold at that moment, so a
 * script can be checked before it is saved.
 */
#include "config-tool/ui/UnitFrameScripts.h"

#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "config-tool/core/ScriptSettings.h"
#include "config-tool/ui/OpcFrameParts.h"

namespace configtool {

TFrameScripts::TFrameScripts(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent)
    : TSettingsFrame(AApp, *FindInstanceKind("Script"), AInstanceName, AParent) {
  setObjectName("FrameScripts");
  auto* group = Named<QGroupBox>("GrpScript", " Script", this);
  InpInterval = NewIntervalBox(group);
  ComboType = Named<QComboBox>("ComboType", group);
  // Entries are added in the order of ScriptLanguages, because LoadConfig selects by an index into
  // that list. The size is passed along since a string_view need not end in a null character.
  for (std::string_view language : ScriptLanguages) {
    ComboType->addItem(QString::fromUtf8(language.data(), static_cast<int>(language.size())));
  }
  BtbCheck = Named<QPushButton>("BtbCheck", "Check syntax", group);
  // Otherwise Enter could trigger the syntax check when the frame sits in a dialog.
  BtbCheck->setAutoDefault(false);
  TxtScript = Named<QPlainTextEdit>("TxtScript", group);
  QFont font("Lucida Console");
  // Hint and fixed pitch steer Qt to a monospaced substitute where the named font is not
  // installed.
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  TxtScript->setFont(font);
  TxtScript->setLineWrapMode(QPlainTextEdit::NoWrap);
  TxtScript->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel("Interval: [ms]", group), 0, 0);
  grid->addWidget(InpInterval, 0, 1);
  grid->addWidget(new QLabel("Programing language:", group), 0, 2);
  grid->addWidget(ComboType, 0, 3);
  grid->addWidget(BtbCheck, 0, 5);
  grid->addWidget(new QLabel("Source:", group), 1, 0, 1, 6);
  grid->addWidget(TxtScript, 2, 0, 1, 6);
  // Column 4 is left empty and takes the spare width, which pushes the check button to the right
  // edge; row 2 gives the spare height to the source.
  grid->setColumnStretch(4, 1);
  grid->setRowStretch(2, 1);
  Settings()->addWidget(group, 1);
  connect(BtbCheck, &QPushButton::clicked, this, [this] { BtbCheckClick(); });
  SettingsTakeTheHeight();
  FinishCreate();
}

std::string TFrameScripts::Language() const {
  // Qt reports index -1 when nothing is selected, and the text would then be empty.
  if (ComboType->currentIndex() < 0) return FStoredLanguage;
  return ComboType->currentText().toStdString();
}

void TFrameScripts::BtbCheckClick() {
  Context().Messages.ShowMessage(CheckScriptSyntax(Language(), TxtScript->toPlainText().toStdString(), InstanceDir()));
}

void TFrameScripts::LoadConfig(const platform::IniFile& AIni) {
  const TScriptSettings settings = ReadScriptConfig(AIni);
  InpInterval->setValue(settings.IntervalMS);
  // Choosing an entry later does not change this copy; it counts only while no entry is selected.
  FStoredLanguage = settings.Language;
  ComboType->setCurrentIndex(ScriptLanguageIndex(settings.Language));
}

void TFrameScripts::SaveConfig(platform::IniFile& AIni) { WriteScriptConfig(AIni, {InpInterval->value(), Language()}); }

void TFrameScripts::LoadFiles(const std::filesystem::path& AInstanceDir) {
  const TMemoFile script = ReadSavedMemo(AInstanceDir / ScriptFile);
  TxtScript->setPlainText(QString::fromStdString(script.Text));
  // KindTextFiles encodes with this value, so saving keeps the encoding the file was read in.
  FScriptEncoding = script.Encoding;
}

std::vector<TTextFile> TFrameScripts::KindTextFiles() const {
  return {{ScriptFile, MemoFileBytes(TxtScript->toPlainText().toStdString(), FScriptEncoding)}};
}

}  // namespace configtool
