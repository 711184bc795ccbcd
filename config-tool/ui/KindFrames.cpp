/*
 * Maps the kind of an instance to the widget that edits its settings. The choice is a chain of
 * comparisons on the kind's full name, and each frame gets the application object, through which
 * it reaches the shared dialogs. A kind that matches none of the names ends in a read-only frame
 * built here, so the caller gets a widget for every kind.
 */
#include "config-tool/ui/KindFrames.h"

#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "config-tool/ui/UnitFrameInputCSV.h"
#include "config-tool/ui/UnitFrameInputModbusTcp.h"
#include "config-tool/ui/UnitFrameInputMySql.h"
#include "config-tool/ui/UnitFrameInputOpc.h"
#include "config-tool/ui/UnitFrameInputWeihenstephan.h"
#include "config-tool/ui/UnitFrameScripts.h"
#include "config-tool/ui/UnitFrameTargetMySql.h"
#include "config-tool/ui/UnitFrameTargetOpc.h"

namespace configtool {

namespace {

// Takes no application object and keeps no pointers to its fields: it only displays what it was
// given at construction, and it offers nothing to load or save.
class TFramePlaceholder : public QWidget {
 public:
  TFramePlaceholder(const TInstanceKindDir& AKind, const std::string& AInstance, QWidget* AParent)
      : QWidget(AParent) {
    setObjectName("FramePlaceholder");
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox("Service", this);
    auto* form = new QFormLayout(group);
    auto* name = Named<QLineEdit>("InpInstanceName", QString::fromStdString(AInstance), group);
    // Shown in an edit field but disabled, so the name can be read here and not changed.
    name->setEnabled(false);
    form->addRow("Instance name:", name);
    auto* kind =
        Named<QLabel>("LabKind", QString::fromUtf8(AKind.Kind.data(), static_cast<int>(AKind.Kind.size())), group);
    form->addRow("Type:", kind);
    layout->addWidget(group);
    auto* note = Named<QLabel>("LabNote", "The settings of this kind cannot be edited in this version.", this);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
  }
};

}  // namespace

// The names must match completely and in case, so "Input OPC" does not catch "Input OPC UA" and
// the order of the tests is free. A new kind needs its own line here, spelled as in its
// TInstanceKindDir; until then it gets the placeholder.
QWidget* CreateKindFrame(TConfigApp& AApp, const TInstanceKindDir& AKind, const std::string& AInstance,
                         QWidget* AParent) {
  if (AKind.Kind == "Input CSV") return new TFrameInputCSV(AApp, AInstance, AParent);
  if (AKind.Kind == "Input OPC") return new TFrameInputOpc(AApp, AInstance, AParent);
  if (AKind.Kind == "Input OPC UA") return new TFrameInputOpcUa(AApp, AInstance, AParent);
  if (AKind.Kind == "Target OPC") return new TFrameTargetOpc(AApp, AInstance, AParent);
  if (AKind.Kind == "Target OPC UA") return new TFrameTargetOpcUa(AApp, AInstance, AParent);
  if (AKind.Kind == "Script") return new TFrameScripts(AApp, AInstance, AParent);
  if (AKind.Kind == "Input MySQL") return new TFrameInputMySql(AApp, AInstance, AParent);
  if (AKind.Kind == "Target MySQL") return new TFrameTargetMySql(AApp, AInstance, AParent);
  if (AKind.Kind == "Input Modbus TCP") return new TFrameInputModbusTcp(AApp, AInstance, AParent);
  if (AKind.Kind == "Input Weihenstephan") return new TFrameInputWeihenstephan(AApp, AInstance, AParent);
  return new TFramePlaceholder(AKind, AInstance, AParent);
}

}  // namespace configtool
