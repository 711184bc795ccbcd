#include "config-tool/ui/MySqlConnectionGroup.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "config-tool/core/EntryNumbers.h"
#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

TMySqlConnectionGroup::TMySqlConnectionGroup(QWidget* AParent) : QGroupBox("Connection", AParent) {
  setObjectName("GrpConnection");
  InpHost = Named<QLineEdit>("InpHost", this);
  InpPort = Named<QLineEdit>("InpPort", this);
  InpPort->setMaximumWidth(90);
  InpUser = Named<QLineEdit>("InpUser", this);
  InpPassword = Named<QLineEdit>("InpPassword", this);
  InpPassword->setEchoMode(QLineEdit::Password);
  InpPassword->setStyleSheet("lineedit-password-character: 35;");  // "#"
  InpDatabase = Named<QLineEdit>("InpDatabase", this);
  LabPasswordWarning =
      new QLabel("The stored password cannot be read; it is kept until you type a new one.", this);
  LabPasswordWarning->setObjectName("LabPasswordWarning");
  LabPasswordWarning->setStyleSheet("color: rgb(200, 0, 0);");
  LabPasswordWarning->setWordWrap(true);
  LabPasswordWarning->hide();

  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Host:", this), 0, 0);
  grid->addWidget(InpHost, 0, 1);
  grid->addWidget(new QLabel("Port:", this), 0, 2);
  grid->addWidget(InpPort, 0, 3);
  grid->addWidget(new QLabel("User:", this), 1, 0);
  grid->addWidget(InpUser, 1, 1);
  grid->addWidget(new QLabel("Password:", this), 1, 2);
  grid->addWidget(InpPassword, 1, 3);
  grid->addWidget(new QLabel("Database:", this), 2, 0);
  grid->addWidget(InpDatabase, 2, 1);
  grid->addWidget(LabPasswordWarning, 3, 0, 1, 4);
  grid->setColumnStretch(1, 1);

  // Any change of the field, typed or set, replaces the stored password.
  connect(InpPassword, &QLineEdit::textChanged, this, [this](const QString& AText) {
    FPassword.SetClear(AText.toStdString());
    LabPasswordWarning->hide();
  });
}

void TMySqlConnectionGroup::Load(const TMySqlConnectionSettings& AConnection) {
  InpHost->setText(QString::fromStdString(AConnection.Host));
  InpPort->setText(QString::number(AConnection.Port));
  InpUser->setText(QString::fromStdString(AConnection.User));
  InpDatabase->setText(QString::fromStdString(AConnection.Database));
  {
    const QSignalBlocker blocker(InpPassword);
    InpPassword->setText(QString::fromStdString(AConnection.Password.Clear()));
  }
  FPassword = AConnection.Password;
  LabPasswordWarning->setVisible(!FPassword.Readable());
}

TMySqlConnectionSettings TMySqlConnectionGroup::Get() const {
  TMySqlConnectionSettings connection;
  connection.Host = InpHost->text().toStdString();
  connection.Port = StrToIntDef(InpPort->text().toStdString(), DefaultMySqlPort);
  connection.User = InpUser->text().toStdString();
  connection.Password = FPassword;
  connection.Database = InpDatabase->text().toStdString();
  return connection;
}

}  // namespace configtool
