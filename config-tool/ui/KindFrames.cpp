#include "config-tool/ui/KindFrames.h"

#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "config-tool/ui/UnitFrameInputCSV.h"

namespace configtool {

namespace {

class TFramePlaceholder : public QWidget {
 public:
  TFramePlaceholder(const TInstanceKindDir& AKind, const std::string& AInstance, QWidget* AParent)
      : QWidget(AParent) {
    setObjectName("FramePlaceholder");
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox("Service", this);
    auto* form = new QFormLayout(group);
    auto* name = new QLineEdit(QString::fromStdString(AInstance), group);
    name->setObjectName("InpInstanceName");
    name->setEnabled(false);
    form->addRow("Instance name:", name);
    auto* kind = new QLabel(QString::fromUtf8(AKind.Kind.data(), static_cast<int>(AKind.Kind.size())), group);
    kind->setObjectName("LabKind");
    form->addRow("Type:", kind);
    layout->addWidget(group);
    auto* note = new QLabel("The settings of this kind cannot be edited in this version.", this);
    note->setObjectName("LabNote");
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
  }
};

}  // namespace

QWidget* CreateKindFrame(TConfigApp& AApp, const TInstanceKindDir& AKind, const std::string& AInstance,
                         QWidget* AParent) {
  if (AKind.Kind == "Input CSV") return new TFrameInputCSV(AApp, AInstance, AParent);
  return new TFramePlaceholder(AKind, AInstance, AParent);
}

}  // namespace configtool
