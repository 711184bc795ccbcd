// The window "Log viewer": follows one log file while it is shown, like a
// tail command. A thread of its own reads the file once a second and posts
// the new lines to this window, which appends them; with "Autoscroll" ticked
// the last line is selected. Hiding the window stops the thread and drops
// lines still on their way. Kept for the whole run; main thread only.
#pragma once

#include <QDialog>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config-tool/core/LogViewerThread.h"

class QCheckBox;
class QListWidget;

namespace configtool {

class TFrmLogViewer : public QDialog {
 public:
  explicit TFrmLogViewer(QWidget* AParent);
  ~TFrmLogViewer() override;

  // Set before showing.
  std::filesystem::path FileName;
  // Pause between two reads of the file.
  std::chrono::milliseconds Interval{1000};

  QListWidget* LBLog;
  QCheckBox* CBLog;

  // Shows the window on `AFile`, centred on `ACentreOn`: without blocking, or
  // modally (returns when it was closed). A window already shown starts
  // again on the new file.
  void ShowFile(const std::filesystem::path& AFile, const QWidget* ACentreOn, bool AModal);
  // Appends lines; main thread.
  void OnGotString(const std::vector<std::string>& ALines);
  bool Following() const { return Thread != nullptr; }

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;

 private:
  void StopThread();

  std::unique_ptr<TFrmLogViewerThread> Thread;
  // Counts the showings, so that lines posted by an earlier thread are dropped.
  uint64_t FRun = 0;
};

}  // namespace configtool
