#include "config-tool/ui/StoredPasswordEdit.h"

#include <QLabel>
#include <QSignalBlocker>

#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

TStoredPasswordEdit::TStoredPasswordEdit(QWidget* AParent) : QLineEdit(AParent) {
  setObjectName("InpPassword");
  setEchoMode(QLineEdit::Password);
  setStyleSheet("lineedit-password-character: 35;");  // "#"
  LabPasswordWarning = Named<QLabel>(
      "LabPasswordWarning", "The stored password cannot be read; it is kept until you type a new one.", AParent);
  LabPasswordWarning->setStyleSheet("color: rgb(200, 0, 0);");
  LabPasswordWarning->setWordWrap(true);
  LabPasswordWarning->hide();
  connect(this, &QLineEdit::textChanged, this, [this](const QString& AText) {
    FPassword.SetClear(AText.toStdString());
    LabPasswordWarning->hide();
  });
}

void TStoredPasswordEdit::Load(const TStoredPassword& APassword) {
  {
    const QSignalBlocker blocker(this);
    setText(QString::fromStdString(APassword.Clear()));
  }
  FPassword = APassword;
  LabPasswordWarning->setVisible(!FPassword.Readable());
}

}  // namespace configtool
