/*
 * Edits the optional conversions of one item: scaling, limits, text changes and the texts for true
 * and false. The caller sets Config, Kind and New before opening the dialog. Showing it runs
 * FormShow, which fills the fields and picks the pages that suit the kind; closing it runs
 * FormHide, which writes the fields back into the same Config. There is no way to discard changes,
 * because each way of closing goes through done.
 */
#include "config-tool/ui/UnitFrmAdvanced.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <utility>

#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

namespace {

// Q and S convert between the UTF-8 strings of the configuration and Qt's text, one for filling
// the fields and the other for reading them.
QString Q(const std::string& AText) { return QString::fromStdString(AText); }
std::string S(const QLineEdit* AField) { return AField->text().toStdString(); }

}  // namespace

TFrmAdvanced::TFrmAdvanced(QWidget* AParent) : QDialog(AParent) {
  setObjectName("FrmAdvanced");
  setWindowTitle("Advanced settings");
  setModal(true);
  // A title without buttons: the dialog closes with "Hide" or Escape.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  PageControl = Named<QTabWidget>("PageControl", this);

  // The pages are created without a parent; addTab below hands them to the tab widget, which then
  // owns them.
  TabNormalize = Named<QWidget>("TabNormalize");
  {
    auto* grid = new QGridLayout(TabNormalize);
    InpOffset = Named<QLineEdit>("InpOffset", TabNormalize);
    InpMultiplier = Named<QLineEdit>("InpMultiplier", TabNormalize);
    grid->addWidget(new QLabel("Offset:", TabNormalize), 0, 0);
    grid->addWidget(InpOffset, 0, 1);
    grid->addWidget(new QLabel("Multiplier:", TabNormalize), 1, 0);
    grid->addWidget(InpMultiplier, 1, 1);
    grid->setRowStretch(2, 1);
  }
  TabBounds = Named<QWidget>("TabBounds");
  {
    auto* grid = new QGridLayout(TabBounds);
    CBHandleLowerLimit = Named<QCheckBox>("CBHandleLowerLimit", "If value is less than:", TabBounds);
    InpLowerLimitValue = Named<QLineEdit>("InpLowerLimitValue", TabBounds);
    InpLowerLimitSet = Named<QLineEdit>("InpLowerLimitSet", TabBounds);
    CBHandleUpperLimit = Named<QCheckBox>("CBHandleUpperLimit", "If value is above:", TabBounds);
    InpUpperLimitValue = Named<QLineEdit>("InpUpperLimitValue", TabBounds);
    InpUpperLimitSet = Named<QLineEdit>("InpUpperLimitSet", TabBounds);
    grid->addWidget(CBHandleLowerLimit, 0, 0);
    grid->addWidget(InpLowerLimitValue, 0, 1);
    grid->addWidget(new QLabel("Set value to:", TabBounds), 1, 0, Qt::AlignRight);
    grid->addWidget(InpLowerLimitSet, 1, 1);
    grid->addWidget(CBHandleUpperLimit, 2, 0);
    grid->addWidget(InpUpperLimitValue, 2, 1);
    grid->addWidget(new QLabel("Set value to:", TabBounds), 3, 0, Qt::AlignRight);
    grid->addWidget(InpUpperLimitSet, 3, 1);
    grid->setRowStretch(4, 1);
  }
  TabText = Named<QWidget>("TabText");
  {
    auto* grid = new QGridLayout(TabText);
    InpPrefix = Named<QLineEdit>("InpPrefix", TabText);
    InpSuffix = Named<QLineEdit>("InpSuffix", TabText);
    CBReplace = Named<QCheckBox>("CBReplace", "Search for:", TabText);
    InpSearchValue = Named<QLineEdit>("InpSearchValue", TabText);
    InpReplaceValue = Named<QLineEdit>("InpReplaceValue", TabText);
    grid->addWidget(new QLabel("Prefix:", TabText), 0, 0);
    grid->addWidget(InpPrefix, 0, 1);
    grid->addWidget(new QLabel("Suffix:", TabText), 1, 0);
    grid->addWidget(InpSuffix, 1, 1);
    grid->addWidget(CBReplace, 2, 0);
    grid->addWidget(InpSearchValue, 2, 1);
    grid->addWidget(new QLabel("Replacement:", TabText), 3, 0, Qt::AlignRight);
    grid->addWidget(InpReplaceValue, 3, 1);
    grid->setRowStretch(4, 1);
  }
  TabBoolean = Named<QWidget>("TabBoolean");
  {
    auto* grid = new QGridLayout(TabBoolean);
    InpTrue = Named<QLineEdit>("InpTrue", TabBoolean);
    InpFalse = Named<QLineEdit>("InpFalse", TabBoolean);
    grid->addWidget(new QLabel("TRUE:", TabBoolean), 0, 0);
    grid->addWidget(InpTrue, 0, 1);
    grid->addWidget(new QLabel("FALSE:", TabBoolean), 1, 0);
    grid->addWidget(InpFalse, 1, 1);
    grid->setRowStretch(2, 1);
  }
  PageControl->addTab(TabNormalize, "Normalize");
  PageControl->addTab(TabBounds, "Bounds");
  PageControl->addTab(TabText, "Modify text");
  PageControl->addTab(TabBoolean, "Boolean");

  BtnSave = Named<QPushButton>("BtnSave", "Hide", this);
  // Enter in a field closes the dialog and so stores the fields, just as a click does.
  BtnSave->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BtnSave);
  layout->addLayout(buttons);
  setFixedSize(420, 230);

  // accept ends in done, which does the storing, so nothing needs to be saved here.
  connect(BtnSave, &QPushButton::clicked, this, [this] { accept(); });
}

// The fields are filled before the base handles the event. As this happens on each show, values
// left from an item edited earlier are replaced.
void TFrmAdvanced::showEvent(QShowEvent* AEvent) {
  FormShow();
  QDialog::showEvent(AEvent);
}

// Both accept and reject arrive here, so Escape stores the fields too. FormHide must run first:
// the base call hides the dialog and emits the finished signals, and whoever reacts to them should
// find Config up to date.
void TFrmAdvanced::done(int AResult) {
  FormHide();
  QDialog::done(AResult);
}

void TFrmAdvanced::FormShow() {
  const TAdvancedItemConfig empty;
  // A new item starts from defaults even if Config is set, yet FormHide still writes the result to
  // Config. The reference avoids a copy, which is why the default object is a named local that
  // lives as long as the method.
  const TAdvancedItemConfig& a = (New || Config == nullptr) ? empty : *Config;
  InpMultiplier->setText(Q(a.Normalize.Multiplier));
  InpOffset->setText(Q(a.Normalize.Offset));
  CBHandleLowerLimit->setChecked(a.Bounds.HandleLowLimit);
  InpLowerLimitValue->setText(Q(a.Bounds.LowerLimitValue));
  InpLowerLimitSet->setText(Q(a.Bounds.LowerLimitSet));
  CBHandleUpperLimit->setChecked(a.Bounds.HandleUpperLimit);
  InpUpperLimitValue->setText(Q(a.Bounds.UpperLimitValue));
  InpUpperLimitSet->setText(Q(a.Bounds.UpperLimitSet));
  InpPrefix->setText(Q(a.Strings.Prefix));
  InpSuffix->setText(Q(a.Strings.Suffix));
  CBReplace->setChecked(a.Strings.Replace);
  InpSearchValue->setText(Q(a.Strings.SearchValue));
  InpReplaceValue->setText(Q(a.Strings.ReplaceValue));
  InpTrue->setText(Q(a.Boolean.ValueTrue));
  InpFalse->setText(Q(a.Boolean.ValueFalse));

  // Pages by kind; an unknown kind leaves them as they were.
  struct Row {
    const char* Kind;
    bool Normalize, Bounds, Text;
    QWidget* First;
  };
  // One row per kind: the pages to show and the one to open first. For "Integer" these are
  // Normalize and Bounds, opening on Normalize, with the text page hidden. The Boolean page has no
  // column because it is shown for each of these kinds.
  const Row rows[] = {{"String", false, false, true, TabText},
                      {"Integer", true, true, false, TabNormalize},
                      {"Float", true, true, false, TabNormalize},
                      {"Boolean", false, false, false, TabBoolean}};
  for (const Row& row : rows) {
    if (Kind != row.Kind) continue;
    for (const auto& [page, shown] : {std::pair<QWidget*, bool>{TabNormalize, row.Normalize},
                                      {TabBounds, row.Bounds},
                                      {TabText, row.Text},
                                      {TabBoolean, true}}) {
      // A hidden page is disabled too: Ctrl+Tab and the tab bar's keys pass
      // over disabled pages only, so hidden ones would be reached and what
      // was typed there saved for a kind it does not apply to.
      const int index = PageControl->indexOf(page);
      // Hiding keeps the page in the tab widget at its index, so a later show for another kind can
      // bring it back without inserting it again.
      PageControl->setTabVisible(index, shown);
      PageControl->setTabEnabled(index, shown);
    }
    // Comes after the loop, when the page is already visible and enabled. Hiding the current page
    // makes Qt select another one, and this call settles the choice.
    PageControl->setCurrentWidget(row.First);
  }
}

void TFrmAdvanced::FormHide() {
  // Without a target the input is dropped; FormShow showed defaults in that case.
  if (Config == nullptr) return;
  TAdvancedItemConfig& a = *Config;
  // Fields of hidden pages are written as well and go back as FormShow loaded them. The texts are
  // stored as typed, without being parsed as numbers.
  a.Normalize.Multiplier = S(InpMultiplier);
  a.Normalize.Offset = S(InpOffset);
  a.Bounds.HandleLowLimit = CBHandleLowerLimit->isChecked();
  // Uses the flag stored just above, so the order matters. With the box cleared, a typed limit of
  // 5 is stored as an empty string, and the field is blank at the next show.
  a.Bounds.LowerLimitValue = a.Bounds.HandleLowLimit ? S(InpLowerLimitValue) : std::string();
  a.Bounds.LowerLimitSet = a.Bounds.HandleLowLimit ? S(InpLowerLimitSet) : std::string();
  a.Bounds.HandleUpperLimit = CBHandleUpperLimit->isChecked();
  a.Bounds.UpperLimitValue = a.Bounds.HandleUpperLimit ? S(InpUpperLimitValue) : std::string();
  a.Bounds.UpperLimitSet = a.Bounds.HandleUpperLimit ? S(InpUpperLimitSet) : std::string();
  a.Strings.Prefix = S(InpPrefix);
  a.Strings.Suffix = S(InpSuffix);
  a.Strings.Replace = CBReplace->isChecked();
  // The same rule as for the limits: search and replacement texts survive only while the box is
  // ticked. Prefix and suffix have no box and are stored as they are.
  a.Strings.SearchValue = a.Strings.Replace ? S(InpSearchValue) : std::string();
  a.Strings.ReplaceValue = a.Strings.Replace ? S(InpReplaceValue) : std::string();
  a.Boolean.ValueTrue = S(InpTrue);
  a.Boolean.ValueFalse = S(InpFalse);
}

}  // namespace configtool
