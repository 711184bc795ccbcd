// The install dialog offscreen: the kinds offered, the name filter while
// typing and pasting, Escape, and the dialog staying open on a failure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "config-tool/ui/UnitFrmInstallService.h"
#include "tests/config-tool/ToolTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace configtool;

class InstallDialogTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so FTemp has to stay first: the backend and the
  // context take their paths from it. FDialog stays last, so it is destroyed before the context it
  // was built with.
  InstallDialogTest()
      : FBackend(tooltest::WriteFakeSystemctl(FTemp.Path() / "bin", FTemp.Path() / "units").string()),
        FContext{tooltest::TreePaths(FTemp.Path() / "Config"), FBackend, FLauncher, FMessages} {
    // Qt needs the application object before the first widget is constructed.
    tooltest::QtApp<QApplication>();
    // The three kind folders match the three kinds the first test expects; Instances/Taken is the
    // name that collides later.
    for (const char* dir : {"Config", "TargetOpc", "InputMySql/Instances/Taken", "Scripts"}) {
      fs::create_directories(FTemp.Path() / dir);
    }
    FDialog = std::make_unique<TFrmInstallService>(FContext, nullptr);
  }

  testsupport::TempDir FTemp;
  TSystemctlBackend FBackend;
  tooltest::TRecordingLauncher FLauncher;
  tooltest::TRecordingMessages FMessages;
  TToolContext FContext;
  std::unique_ptr<TFrmInstallService> FDialog;
};

TEST_F(InstallDialogTest, ShowingOffersAvailableKindsAndClears) {
  FDialog->show();
  FDialog->InpInstanceName->setText("Old");
  FDialog->TxtNotes->setPlainText("old notes");
  FDialog->hide();
  // The second show is what must clear the fields: the old text was entered after the first one.
  FDialog->show();
  QStringList kinds;
  for (int i = 0; i < FDialog->ComboType->count(); ++i) kinds << FDialog->ComboType->itemText(i);
  // Sorted by caption, not in the order the folders were made.
  EXPECT_EQ(kinds, (QStringList{"Input MySQL", "Script", "Target OPC"}));
  EXPECT_EQ(FDialog->ComboType->currentIndex(), -1);
  EXPECT_TRUE(FDialog->InpInstanceName->text().isEmpty());
  EXPECT_TRUE(FDialog->TxtNotes->toPlainText().isEmpty());
  EXPECT_TRUE(FDialog->Aborted);
  // Without a kind, "Install service" does nothing.
  FDialog->InpInstanceName->setText("A");
  FDialog->BtnInstall->click();
  EXPECT_TRUE(FLauncher.Commands.empty());
  EXPECT_TRUE(FMessages.Messages.empty());
  QTest::keyClick(FDialog.get(), Qt::Key_Escape);
  EXPECT_FALSE(FDialog->isVisible());
  EXPECT_TRUE(FDialog->Aborted);
}

TEST_F(InstallDialogTest, NameKeepsLettersAndDigitsWhileTyping) {
  FDialog->show();
  QLineEdit* name = FDialog->InpInstanceName;
  QTest::keyClicks(name, "a.b c");
  EXPECT_EQ(name->text(), "abc");
  // Five keys, two dropped: the caret counts only the characters kept.
  EXPECT_EQ(name->cursorPosition(), 3);
  // A paste in the middle is filtered, not refused; the caret stays after it.
  name->setCursorPosition(1);
  // From "abc" with the caret at 1, only "XY" gets in, so the caret ends at 1 + 2 = 3.
  name->insert("X_Y:");
  EXPECT_EQ(name->text(), "aXYbc");
  EXPECT_EQ(name->cursorPosition(), 3);
  EXPECT_FALSE(name->hasSelectedText());
  // A letter, but outside ASCII, so it is dropped too.
  QTest::sendKeyEvent(QTest::Click, name, Qt::Key_Adiaeresis, QString::fromUtf8("\xC3\xA4"), Qt::NoModifier);
  EXPECT_EQ(name->text(), "aXYbc");
}

TEST_F(InstallDialogTest, TakenNameIsSelectedAndTheDialogStays) {
  FDialog->show();
  FDialog->ComboType->setCurrentText("Input MySQL");
  FDialog->InpInstanceName->setText("Taken");
  FDialog->BtnInstall->click();
  EXPECT_EQ(FMessages.Messages, std::vector<std::string>{"Instance with that name already exists"});
  EXPECT_TRUE(FDialog->isVisible());
  EXPECT_TRUE(FDialog->isEnabled());
  // With the whole name selected, the next key typed replaces it.
  EXPECT_EQ(FDialog->InpInstanceName->selectedText(), "Taken");
  // The launcher installed no service: the dialog stays as well.
  FMessages.Messages.clear();
  // Set before the click, since the recording launcher answers with this outcome.
  FLauncher.Outcome.Exit = {1, 0};
  FLauncher.Outcome.Lines = {"Service installation failed: the reason"};
  FDialog->InpInstanceName->setText("New");
  FDialog->BtnInstall->click();
  EXPECT_EQ(FMessages.Messages,
            std::vector<std::string>{"Could not install service instance\n\nService installation failed: the reason"});
  EXPECT_TRUE(FDialog->isVisible());
  // A failed installation must leave no folder, or the name would count as taken on the next try.
  EXPECT_FALSE(fs::exists(FTemp.Path() / "InputMySql/Instances/New"));
}

}  // namespace
