// The settings frame of the kind "Script": interval, language and the
// script text ("Script.TXT", in a fixed-pitch font), with "Check syntax",
// which compiles the text with the script engine and the host functions
// declared without a callback and shows the result. A language in
// "Config.INI" that is none of the list's (a hand edit) selects no entry and
// is checked and saved as it was. Main thread only.
#pragma once

#include "config-tool/ui/SettingsFrame.h"

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace configtool {

class TFrameScripts : public TSettingsFrame {
 public:
  TFrameScripts(TConfigApp& AApp, const std::string& AInstanceName, QWidget* AParent);

  QComboBox* ComboType;
  QPushButton* BtbCheck;
  QPlainTextEdit* TxtScript;

  void BtbCheckClick();
  // The selected entry's text, or the stored name when none is selected.
  std::string Language() const;

 protected:
  void LoadConfig(const platform::IniFile& AIni) override;
  void SaveConfig(platform::IniFile& AIni) override;
  void LoadFiles(const std::filesystem::path& AInstanceDir) override;
  std::vector<TTextFile> KindTextFiles() const override;

 private:
  std::string FStoredLanguage;
  TTextEncoding FScriptEncoding = TTextEncoding::Utf8;
};

}  // namespace configtool
