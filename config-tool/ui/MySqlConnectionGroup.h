// The group "Connection" of the two MySQL frames: host, port, user,
// password and database. The password is shown masked with "#" and kept
// enciphered; a stored password that cannot be deciphered shows an empty
// field and a warning and is saved unchanged until a new one is typed.
// Main thread only.
#pragma once

#include <QGroupBox>

#include "config-tool/core/MySqlSettings.h"

class QLabel;
class QLineEdit;

namespace configtool {

class TMySqlConnectionGroup : public QGroupBox {
 public:
  explicit TMySqlConnectionGroup(QWidget* AParent);

  QLineEdit* InpHost;
  QLineEdit* InpPort;
  QLineEdit* InpUser;
  QLineEdit* InpPassword;
  QLineEdit* InpDatabase;
  QLabel* LabPasswordWarning;

  void Load(const TMySqlConnectionSettings& AConnection);
  // The fields as settings; a port that is not a whole number is 3306.
  TMySqlConnectionSettings Get() const;

 private:
  TStoredPassword FPassword;
};

}  // namespace configtool
