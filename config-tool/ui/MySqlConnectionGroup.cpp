/*
 * Lays out the connection fields of a MySQL server and moves settings into and out of them. Load
 * fills the widgets and Get reads them back, so between the two calls the widgets hold the only
 * copy of the values. The password goes through its own field type, which hands back a stored
 * password instead of plain field text.
 */
#include "config-tool/ui/MySqlConnectionGroup.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "config-tool/core/EntryNumbers.h"
#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

TMySqlConnectionGroup::TMySqlConnectionGroup(QWidget* AParent) : QGroupBox("Connection", AParent) {
  setObjectName("GrpConnection");
  InpHost = Named<QLineEdit>("InpHost", this);
  InpPort = Named<QLineEdit>("InpPort", this);
  InpPort->setMaximumWidth(90);
  InpUser = Named<QLineEdit>("InpUser", this);
  InpPassword = new TStoredPasswordEdit(this);
  // The password field provides this label, but the group places it in a row of its own below,
  // across all four columns, where a long text has room.
  LabPasswordWarning = InpPassword->LabPasswordWarning;
  InpDatabase = Named<QLineEdit>("InpDatabase", this);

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
}

void TMySqlConnectionGroup::Load(const TMySqlConnectionSettings& AConnection) {
  InpHost->setText(QString::fromStdString(AConnection.Host));
  InpPort->setText(QString::number(AConnection.Port));
  InpUser->setText(QString::fromStdString(AConnection.User));
  InpDatabase->setText(QString::fromStdString(AConnection.Database));
  InpPassword->Load(AConnection.Password);
}

// Builds a fresh record at each call. Text is taken as typed, without trimming here; only the port
// is checked and may be replaced.
TMySqlConnectionSettings TMySqlConnectionGroup::Get() const {
  TMySqlConnectionSettings connection;
  connection.Host = InpHost->text().toStdString();
  connection.Port = CheckedPortOrDefault(InpPort->text().toStdString(), DefaultMySqlPort);
  connection.User = InpUser->text().toStdString();
  connection.Password = InpPassword->Password();
  connection.Database = InpDatabase->text().toStdString();
  return connection;
}

}  // namespace configtool
