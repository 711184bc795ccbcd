/*
 * Lets the user pick an OPC server from a list fetched for a typed address, once for OPC DA and
 * once for OPC UA. The base dialog owns the list, the buttons and the flow: browse, select, apply.
 * The derived dialogs supply the address row and override ListServers, AddRow and ApplyRow, which
 * fetch the rows, show one and copy the chosen one into public result fields. Aborted tells the
 * caller whether those results were set by the last showing.
 */
#include "config-tool/ui/UnitFrmOpcBrowse.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config-tool/ui/FrameWidgets.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace configtool {

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

}  // namespace

// Creates the shared widgets but does not place them; a derived constructor must call BuildLayout
// once it has its address row.
TServerBrowseDialog::TServerBrowseDialog(TOpcServerLister& ALister, TMessageSink& AMessages, QWidget* AParent)
    : QDialog(AParent), FLister(ALister), FMessages(AMessages) {
  setModal(true);
  LVServers = Named<QTreeWidget>("LVServers", this);
  LVServers->setRootIsDecorated(false);
  LVServers->setSelectionMode(QAbstractItemView::SingleSelection);
  LVServers->setSelectionBehavior(QAbstractItemView::SelectRows);
  LVServers->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LVServers->setUniformRowHeights(true);
  BtnBrowse = Named<QPushButton>("BtnBrowse", "Browse", this);
  BtnAbort = Named<QPushButton>("BtnAbort", "Abort", this);
  BtnApply = Named<QPushButton>("BtnApply", "Apply selected", this);
  // No default button: Enter in an address field neither applies nor aborts.
  for (QPushButton* button : {BtnBrowse, BtnAbort, BtnApply}) button->setAutoDefault(false);
  connect(BtnBrowse, &QPushButton::clicked, this, [this] { BtnBrowseClick(); });
  connect(BtnAbort, &QPushButton::clicked, this, [this] { reject(); });
  connect(BtnApply, &QPushButton::clicked, this, [this] { BtnApplyClick(); });
  connect(LVServers, &QTreeWidget::itemSelectionChanged, this,
          [this] { BtnApply->setEnabled(!LVServers->selectedItems().isEmpty()); });
}

// The order of AColumns must match the texts that the derived AddRow writes, since ApplyRow reads
// them back by column number.
void TServerBrowseDialog::BuildLayout(QWidget* AAddressRow, const QStringList& AColumns) {
  LVServers->setHeaderLabels(AColumns);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(AAddressRow);
  layout->addWidget(new QLabel("OPC Servers:", this));
  layout->addWidget(LVServers, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BtnBrowse);
  buttons->addStretch(1);
  buttons->addWidget(BtnAbort);
  buttons->addWidget(BtnApply);
  layout->addLayout(buttons);
}

// The result fields of an earlier choice are not cleared, so a caller has to look at Aborted
// before using them.
void TServerBrowseDialog::ResetForShow() {
  Aborted = true;
  LVServers->clear();
  BtnApply->setEnabled(false);
}

void TServerBrowseDialog::BtnBrowseClick() {
  // Cleared before the query, so that a failed one does not leave servers of an earlier browse to
  // be applied.
  LVServers->clear();
  std::vector<TOpcServerRow> rows;
  try {
    // All rows are fetched before the first is added; an error therefore leaves the list empty,
    // not half filled.
    rows = ListServers();
  } catch (const platform::Exception& e) {
    FMessages.ShowError(e.what());
    return;
  }
  // Painting is held back while rows are added, so a long list is drawn once.
  LVServers->setUpdatesEnabled(false);
  for (const TOpcServerRow& row : rows) AddRow(row);
  LVServers->setUpdatesEnabled(true);
}

void TServerBrowseDialog::BtnApplyClick() {
  const QList<QTreeWidgetItem*> selected = LVServers->selectedItems();
  if (selected.isEmpty()) return;
  Aborted = false;
  // The results are copied before accept() closes the dialog, so they are ready when exec()
  // returns to the caller.
  ApplyRow(LVServers->indexOfTopLevelItem(selected.front()));
  accept();
}

// The rows belong to the address they were fetched for. TFrmOpcBrowse::ApplyRow takes the host
// from the field, so rows kept after an edit would pair a server with the wrong host.
void TServerBrowseDialog::InpHostChange() { LVServers->clear(); }

// ------------------------------------------------------------------ OPC DA

TFrmOpcBrowse::TFrmOpcBrowse(TOpcServerLister& ALister, TMessageSink& AMessages, QWidget* AParent)
    : TServerBrowseDialog(ALister, AMessages, AParent) {
  setObjectName("FrmOpcBrowse");
  setWindowTitle("Browse OPC servers");
  auto* row = new QWidget(this);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  InpHost = Named<QLineEdit>("InpHost", row);
  rowLayout->addWidget(new QLabel("Host:", row));
  rowLayout->addWidget(InpHost, 1);
  BuildLayout(row, {"Server", "Caption", "Class ID"});
  LVServers->header()->setStretchLastSection(false);
  LVServers->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  LVServers->setColumnWidth(0, 200);
  LVServers->setColumnWidth(2, 200);
  resize(720, 400);
  connect(InpHost, &QLineEdit::textChanged, this, [this] { InpHostChange(); });
}

void TFrmOpcBrowse::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  FormShow();
}

// Keeps the host from the last showing or from the caller, and browses at once if it is not blank.
// Trimming serves just this test; ListServers passes the text on as typed.
void TFrmOpcBrowse::FormShow() {
  ResetForShow();
  if (!platform::Trim(InpHost->text().toStdString()).empty()) BtnBrowseClick();
}

std::vector<TOpcServerRow> TFrmOpcBrowse::ListServers() { return FLister.DaServers(InpHost->text().toStdString()); }

void TFrmOpcBrowse::AddRow(const TOpcServerRow& ARow) {
  new QTreeWidgetItem(LVServers, {Q(ARow.Name), Q(ARow.Caption), Q(ARow.ClassID)});
}

// Column 0 is the name and column 2 the class ID; the caption in column 1 is for display and is
// not returned.
void TFrmOpcBrowse::ApplyRow(int ARow) {
  const QTreeWidgetItem* item = LVServers->topLevelItem(ARow);
  ServerHost = InpHost->text().toStdString();
  ServerName = item->text(0).toStdString();
  ServerClassID = item->text(2).toStdString();
}

// ------------------------------------------------------------------ OPC UA

TFrmOpcUaBrowse::TFrmOpcUaBrowse(TOpcServerLister& ALister, TMessageSink& AMessages, QWidget* AParent)
    : TServerBrowseDialog(ALister, AMessages, AParent) {
  setObjectName("FrmOpcUaBrowse");
  setWindowTitle("FrmOpcUaBrowse");
  auto* row = new QWidget(this);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  InpHost = Named<QLineEdit>("InpHost", row);
  InpPort = Named<QLineEdit>("InpPort", row);
  InpPort->setMaximumWidth(80);
  rowLayout->addWidget(new QLabel("Discovery server:", row));
  rowLayout->addWidget(InpHost, 1);
  rowLayout->addWidget(new QLabel("Port", row));
  rowLayout->addWidget(InpPort);
  BuildLayout(row, {"URL", "Caption"});
  LVServers->header()->setStretchLastSection(false);
  LVServers->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  LVServers->setColumnWidth(1, 300);
  resize(720, 400);
  for (QLineEdit* input : {InpHost, InpPort}) {
    connect(input, &QLineEdit::textChanged, this, [this] { InpHostChange(); });
  }
}

void TFrmOpcUaBrowse::showEvent(QShowEvent* AEvent) {
  // Runs before the base handler, so the defaults are in place when the dialog appears. Unlike the
  // OPC DA dialog, this one does not browse by itself.
  FormShow();
  QDialog::showEvent(AEvent);
}

void TFrmOpcUaBrowse::FormShow() {
  // Each showing goes back to these defaults, and an address typed earlier is lost. A changed text
  // also clears the list through InpHostChange.
  InpHost->setText("localhost");
  InpPort->setText("4840");
  ResetForShow();
}

std::vector<TOpcServerRow> TFrmOpcUaBrowse::ListServers() {
  // Runs inside the try block of BtnBrowseClick, so a platform::Exception raised while the address
  // is put together is shown as a message too.
  return FLister.UaServers(UaDiscoveryUrl(InpHost->text().toStdString(), InpPort->text().toStdString()));
}

void TFrmOpcUaBrowse::AddRow(const TOpcServerRow& ARow) { new QTreeWidgetItem(LVServers, {Q(ARow.Name), Q(ARow.Caption)}); }

// For OPC UA the name of a row is its URL, which AddRow puts into column 0.
void TFrmOpcUaBrowse::ApplyRow(int ARow) { ServerURL = LVServers->topLevelItem(ARow)->text(0).toStdString(); }

}  // namespace configtool
