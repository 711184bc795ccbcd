/*
 * Follows a log file by tying one reader thread to each showing of the window. showEvent starts
 * the thread, which posts batches of lines to the main thread, where OnGotString appends them;
 * hideEvent and the destructor stop it. FRun numbers the showings so that a batch still queued
 * from an earlier one is recognised and dropped.
 */
#include "config-tool/ui/UnitFrmLogViewer.h"

#include <QCheckBox>
#include <QListWidget>
#include <QMetaObject>
#include <QVBoxLayout>

#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

TFrmLogViewer::TFrmLogViewer(QWidget* AParent) : QDialog(AParent) {
  setObjectName("FrmLogViewer");
  setWindowTitle("Log viewer");
  resize(900, 560);
  auto* layout = new QVBoxLayout(this);
  LBLog = Named<QListWidget>("LBLog", this);
  LBLog->setUniformItemSizes(true);
  LBLog->setFont(QFont("Monospace"));
  layout->addWidget(LBLog, 1);
  CBLog = Named<QCheckBox>("CBLog", "Autoscroll", this);
  CBLog->setChecked(true);
  layout->addWidget(CBLog);
}

TFrmLogViewer::~TFrmLogViewer() { StopThread(); }

void TFrmLogViewer::ShowFile(const std::filesystem::path& AFile, const QWidget* ACentreOn, bool AModal) {
  // show() on a visible window sends no show event, so it is hidden first; otherwise the old file
  // would still be followed.
  if (isVisible()) hide();
  FileName = AFile;
  CentreOn(this, ACentreOn);
  if (AModal) {
    exec();
    return;
  }
  show();
  raise();
}

void TFrmLogViewer::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  LBLog->clear();
  CBLog->setChecked(true);
  StopThread();
  // On the first showing StopThread makes FRun 1 and this makes it 2. Hiding gives 3 and the next
  // showing 5, so a late batch marked 2 no longer matches.
  const uint64_t run = ++FRun;
  Thread = std::make_unique<TFrmLogViewerThread>(
      FileName,
      [this, run](std::vector<std::string> ALines) {
        // Posted, not waited for: the thread never blocks on the window. The
        // window outlives the thread (hiding and destroying join it first).
        QMetaObject::invokeMethod(
            this,
            [this, run, lines = std::move(ALines)] {
              if (run == FRun && Thread) OnGotString(lines);
            },
            Qt::QueuedConnection);
      },
      Interval);
  Thread->Start();
}

void TFrmLogViewer::hideEvent(QHideEvent* AEvent) {
  StopThread();
  LBLog->clear();
  QDialog::hideEvent(AEvent);
}

void TFrmLogViewer::StopThread() {
  Thread.reset();  // terminates and waits
  // Counted here too, so that batches already queued become stale as soon as the thread ends.
  ++FRun;
}

void TFrmLogViewer::OnGotString(const std::vector<std::string>& ALines) {
  if (ALines.empty()) return;
  QStringList texts;
  texts.reserve(static_cast<qsizetype>(ALines.size()));
  for (const std::string& line : ALines) texts << QString::fromStdString(line);
  // Appending leaves the selection and the scroll position as they are.
  LBLog->addItems(texts);
  if (CBLog->isChecked()) {
    LBLog->setCurrentRow(LBLog->count() - 1);
    LBLog->scrollToBottom();
  }
}

}  // namespace configtool
