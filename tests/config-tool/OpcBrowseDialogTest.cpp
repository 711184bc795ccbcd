// The two server browse dialogs offscreen with a fake server list (what is
// listed when, what a host change, "Apply selected", "Abort" and Escape
// leave behind, a failed listing), and the OPC UA dialog once against the
// real node-opcua server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "config-tool/ui/UnitFrmOpcBrowse.h"
#include "platform/Exception.h"
#include "tests/config-tool/ToolTestSupport.h"
#include "tests/platform/opc/OpcUaTestServer.h"

namespace {

using namespace configtool;

// Both listings end in Answer, so one setup serves either dialog: Calls tells a test which
// addresses were asked for, while Rows and Error decide what comes back.
class FakeLister : public TOpcServerLister {
 public:
  std::vector<TOpcServerRow> DaServers(const std::string& AHost) override { return Answer(AHost); }
  std::vector<TOpcServerRow> UaServers(const std::string& AUrl) override { return Answer(AUrl); }

  std::vector<TOpcServerRow> Rows = {{"Vendor.Sim.1", "Simulation", "{11}"}, {"Vendor.Plc.2", "PLC", "{22}"}};
  std::string Error;
  std::vector<std::string> Calls;

 private:
  // The address is recorded before the throw, so a failed listing still counts as a call. A
  // non-empty Error wins over Rows.
  std::vector<TOpcServerRow> Answer(const std::string& AAddress) {
    Calls.push_back(AAddress);
    if (!Error.empty()) throw platform::Exception(Error);
    return Rows;
  }
};

std::vector<std::string> Column(const QTreeWidget* AList, int AColumn) {
  std::vector<std::string> texts;
  for (int i = 0; i < AList->topLevelItemCount(); ++i) texts.push_back(AList->topLevelItem(i)->text(AColumn).toStdString());
  return texts;
}

void Select(QTreeWidget* AList, int ARow) { AList->setCurrentItem(AList->topLevelItem(ARow)); }

class BrowseDialogTest : public ::testing::Test {
 protected:
  // Qt needs the application object before the first widget, and each test body builds its dialog
  // only after this constructor has run.
  BrowseDialogTest() { tooltest::QtApp<QApplication>(); }
  // The dialogs are locals of the test bodies, so they are gone before the lister and the message
  // recorder they work with.
  FakeLister FLister;
  tooltest::TRecordingMessages FMessages;
};

TEST_F(BrowseDialogTest, OpcDialogListsAtOnceOnlyWithAHost) {
  TFrmOpcBrowse dialog(FLister, FMessages, nullptr);
  // A host of blanks counts as none when the dialog opens, yet an explicit "Browse" passes the two
  // blanks on untrimmed.
  dialog.InpHost->setText("  ");
  dialog.show();
  EXPECT_EQ(dialog.LVServers->topLevelItemCount(), 0);
  EXPECT_TRUE(FLister.Calls.empty());
  EXPECT_FALSE(dialog.BtnApply->isEnabled());
  dialog.BtnBrowse->click();
  EXPECT_EQ(FLister.Calls, std::vector<std::string>{"  "});
  EXPECT_EQ(Column(dialog.LVServers, 0), (std::vector<std::string>{"Vendor.Sim.1", "Vendor.Plc.2"}));
  EXPECT_EQ(Column(dialog.LVServers, 1), (std::vector<std::string>{"Simulation", "PLC"}));
  EXPECT_EQ(Column(dialog.LVServers, 2), (std::vector<std::string>{"{11}", "{22}"}));
  dialog.hide();

  dialog.InpHost->setText("plc-host");
  dialog.show();
  EXPECT_EQ(FLister.Calls.back(), "plc-host");
  EXPECT_EQ(dialog.LVServers->topLevelItemCount(), 2);
  // Aborted is already true while the dialog is open; only a successful "Apply selected" turns it
  // false.
  EXPECT_TRUE(dialog.Aborted);
}

TEST_F(BrowseDialogTest, OpcDialogHostChangeEmptiesTheListAndApplyTakesTheTypedHost) {
  TFrmOpcBrowse dialog(FLister, FMessages, nullptr);
  // With a host set, show() fills the list by itself, which gives the next step a row to select.
  dialog.InpHost->setText("a");
  dialog.show();
  Select(dialog.LVServers, 1);
  EXPECT_TRUE(dialog.BtnApply->isEnabled());
  dialog.InpHost->setText("b");
  EXPECT_EQ(dialog.LVServers->topLevelItemCount(), 0);
  EXPECT_FALSE(dialog.BtnApply->isEnabled());
  // Qt ignores click() on a disabled button, so the dialog stays open.
  dialog.BtnApply->click();  // nothing selected: nothing happens
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.Aborted);

  // The host change emptied the list, so it has to be listed again for "b" before a row can be
  // chosen.
  dialog.BtnBrowse->click();
  // A row chosen with the keys counts as with the mouse (the first key
  // only enters the list, at its first row).
  QTest::keyClick(dialog.LVServers, Qt::Key_Down);
  EXPECT_TRUE(dialog.BtnApply->isEnabled());
  QTest::keyClick(dialog.LVServers, Qt::Key_End);
  ASSERT_EQ(dialog.LVServers->selectedItems(), QList<QTreeWidgetItem*>{dialog.LVServers->topLevelItem(1)});
  dialog.BtnApply->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(dialog.Aborted);
  // The host comes from the input field, the name and the class ID from columns 0 and 2 of the
  // second row.
  EXPECT_EQ(dialog.ServerHost, "b");
  EXPECT_EQ(dialog.ServerName, "Vendor.Plc.2");
  EXPECT_EQ(dialog.ServerClassID, "{22}");
}

TEST_F(BrowseDialogTest, AbortAndEscapeLeaveTheDialogAborted) {
  TFrmOpcBrowse dialog(FLister, FMessages, nullptr);
  TFrmOpcUaBrowse uaDialog(FLister, FMessages, nullptr);
  // The element type is spelled out because the two pointers differ in type and share only the
  // base class.
  for (TServerBrowseDialog* d : std::initializer_list<TServerBrowseDialog*>{&dialog, &uaDialog}) {
    for (bool escape : {false, true}) {
      d->show();
      d->BtnBrowse->click();
      // A row is selected before leaving, so the empty results below show that a selection alone
      // hands nothing over.
      Select(d->LVServers, 0);
      if (escape) {
        QTest::keyClick(d, Qt::Key_Escape);
      } else {
        d->BtnAbort->click();
      }
      EXPECT_FALSE(d->isVisible());
      EXPECT_TRUE(d->Aborted);
    }
  }
  EXPECT_EQ(dialog.ServerName, "");
  EXPECT_EQ(uaDialog.ServerURL, "");
}

TEST_F(BrowseDialogTest, AFailedListingIsShownAsAnErrorAndTheListStaysEmpty) {
  // Set before show(), because opening with a host already asks the lister.
  FLister.Error = "OPC DA is not available on this platform (COM): cannot list the servers on 'localhost'";
  TFrmOpcBrowse dialog(FLister, FMessages, nullptr);
  dialog.InpHost->setText("localhost");
  dialog.show();
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{FLister.Error});
  // Equal lists mean that nothing but the one error was shown.
  EXPECT_EQ(FMessages.Messages, FMessages.Errors);
  EXPECT_EQ(dialog.LVServers->topLevelItemCount(), 0);
  EXPECT_FALSE(dialog.BtnApply->isEnabled());
}

TEST_F(BrowseDialogTest, OpcUaDialogStartsAtTheDefaultsAndListsOnBrowse) {
  TFrmOpcUaBrowse dialog(FLister, FMessages, nullptr);
  FLister.Rows = {{"opc.tcp://h:4841/A", "Server A", ""}, {"opc.tcp://h:4842", "Server B", ""}};
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "FrmOpcUaBrowse");
  EXPECT_EQ(dialog.InpHost->text(), "localhost");
  EXPECT_EQ(dialog.InpPort->text(), "4840");
  // Unlike the OPC dialog, this one does not list on opening, although a host is filled in.
  EXPECT_TRUE(FLister.Calls.empty());
  dialog.InpHost->setText("10.0.0.1");
  dialog.InpPort->setText("0");
  dialog.BtnBrowse->click();
  // Refused before any connection.
  EXPECT_TRUE(FLister.Calls.empty());
  EXPECT_EQ(FMessages.Errors, std::vector<std::string>{"Port 0 is outside 1 to 65535"});
  dialog.InpPort->setText("4841");
  dialog.BtnBrowse->click();
  // Host and port are joined into one address. The single entry also proves that the refused click
  // never reached the lister.
  EXPECT_EQ(FLister.Calls, std::vector<std::string>{"opc.tcp://10.0.0.1:4841"});
  EXPECT_EQ(Column(dialog.LVServers, 0), (std::vector<std::string>{"opc.tcp://h:4841/A", "opc.tcp://h:4842"}));
  EXPECT_EQ(Column(dialog.LVServers, 1), (std::vector<std::string>{"Server A", "Server B"}));
  Select(dialog.LVServers, 0);
  dialog.InpPort->setText("4842");  // the port changes the address too
  EXPECT_EQ(dialog.LVServers->topLevelItemCount(), 0);
  EXPECT_FALSE(dialog.BtnApply->isEnabled());
  dialog.hide();

  dialog.show();
  EXPECT_EQ(dialog.InpHost->text(), "localhost");
  EXPECT_EQ(dialog.InpPort->text(), "4840");
  dialog.BtnBrowse->click();
  Select(dialog.LVServers, 1);
  dialog.BtnApply->click();
  EXPECT_FALSE(dialog.Aborted);
  // The URL is the text of the chosen row, not the localhost:4840 that was asked.
  EXPECT_EQ(dialog.ServerURL, "opc.tcp://h:4842");
}

TEST_F(BrowseDialogTest, OpcUaDialogDiscoversTheTestServer) {
  auto& server = opctest::SharedServer();
  TFrmOpcUaBrowse dialog(OpcServerLister(), FMessages, nullptr);
  dialog.show();
  // Host and port are typed after show(), which would otherwise overwrite them with the defaults.
  dialog.InpHost->setText("127.0.0.1");
  dialog.InpPort->setText(QString::number(server.Port()));
  dialog.BtnBrowse->click();
  EXPECT_TRUE(FMessages.Messages.empty());
  // An assertion that ends the test, since the lines below dereference the first item.
  ASSERT_GE(dialog.LVServers->topLevelItemCount(), 1);
  EXPECT_TRUE(dialog.LVServers->topLevelItem(0)->text(0).startsWith("opc.tcp://"));
  EXPECT_EQ(dialog.LVServers->topLevelItem(0)->text(1), "ZOMA test server");
  Select(dialog.LVServers, 0);
  dialog.BtnApply->click();
  EXPECT_EQ(QString::fromStdString(dialog.ServerURL), dialog.LVServers->topLevelItem(0)->text(0));
}

}  // namespace
