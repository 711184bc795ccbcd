// The password field of the frames whose "Config.INI" holds a password: the
// text is shown masked with "#" and kept enciphered (TStoredPassword). A
// stored password that cannot be deciphered shows an empty field and the
// warning beside it, and is saved unchanged until a new one is typed; any
// change of the field replaces it. A character the stored form cannot carry
// is refused as it is typed, with the reason in the warning. Main thread
// only.
#pragma once

#include <QLineEdit>

#include "config-tool/core/StoredPassword.h"

class QLabel;

namespace configtool {

class TStoredPasswordEdit : public QLineEdit {
 public:
  // Named "InpPassword"; its warning, "LabPasswordWarning", is a hidden
  // child of AParent for the caller to lay out.
  explicit TStoredPasswordEdit(QWidget* AParent);

  QLabel* LabPasswordWarning;

  void Load(const TStoredPassword& APassword);
  const TStoredPassword& Password() const { return FPassword; }

 private:
  TStoredPassword FPassword;
};

}  // namespace configtool
