// The group "Connection" of the two MySQL frames: host, port, user,
// password (TStoredPasswordEdit) and database.
// Main thread only.
#pragma once

#include <QGroupBox>

#include "config-tool/core/MySqlSettings.h"
#include "config-tool/ui/StoredPasswordEdit.h"

class QLabel;
class QLineEdit;

namespace configtool {

class TMySqlConnectionGroup : public QGroupBox {
 public:
  explicit TMySqlConnectionGroup(QWidget* AParent);

  QLineEdit* InpHost;
  QLineEdit* InpPort;
  QLineEdit* InpUser;
  TStoredPasswordEdit* InpPassword;
  QLineEdit* InpDatabase;
  QLabel* LabPasswordWarning;  // the password field's

  void Load(const TMySqlConnectionSettings& AConnection);
  // The fields as settings; a port that is not a whole number is 3306.
  TMySqlConnectionSettings Get() const;
};

}  // namespace configtool
