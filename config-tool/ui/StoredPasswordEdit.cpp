/*
 * Keeps a masked line edit and a stored password in step. Typing goes through the textChanged
 * handler, which either refuses the new text or puts it into FPassword; Load goes the other way
 * with signals blocked.
 */
#include "config-tool/ui/StoredPasswordEdit.h"

#include <QLabel>
#include <QSignalBlocker>

#include "common/UnitTools.h"
#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

namespace {

const char* const UnreadableText = "The stored password cannot be read; it is kept until you type a new one.";

}  // namespace

TStoredPasswordEdit::TStoredPasswordEdit(QWidget* AParent) : QLineEdit(AParent) {
  setObjectName("InpPassword");
  setEchoMode(QLineEdit::Password);
  setStyleSheet("lineedit-password-character: 35;");  // "#"
  LabPasswordWarning = Named<QLabel>("LabPasswordWarning", UnreadableText, AParent);
  LabPasswordWarning->setStyleSheet("color: rgb(200, 0, 0);");
  LabPasswordWarning->setWordWrap(true);
  LabPasswordWarning->hide();
  connect(this, &QLineEdit::textChanged, this, [this](const QString& AText) {
    // A password the stored form cannot carry would reach the modules as
    // another password: the edit is taken back and the reason shown.
    const std::string refusal = PasswordRefusal(AText.toStdString());
    if (!refusal.empty()) {
      // Putting the old text back would otherwise emit textChanged and enter this handler again.
      const QSignalBlocker blocker(this);
      setText(QString::fromStdString(FPassword.Clear()));
      LabPasswordWarning->setText(QString::fromStdString(refusal));
      LabPasswordWarning->show();
      return;
    }
    FPassword.SetClear(AText.toStdString());
    LabPasswordWarning->hide();
  });
}

void TStoredPasswordEdit::Load(const TStoredPassword& APassword) {
  FPassword = APassword;
  {
    // Without the blocker, setText could run the handler, which would overwrite the password just
    // loaded through SetClear.
    const QSignalBlocker blocker(this);
    setText(QString::fromStdString(FPassword.Clear()));
  }
  // A refusal may have replaced the label's text, so it is set again before the label can be
  // shown.
  LabPasswordWarning->setText(UnreadableText);
  LabPasswordWarning->setVisible(!FPassword.Readable());
}

}  // namespace configtool
