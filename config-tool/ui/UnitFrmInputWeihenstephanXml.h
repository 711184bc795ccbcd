// The window "XML configuration download": shows the configuration document
// of the device at Host:Port, laid out with indentation, or as received
// when it is not well-formed. The download runs when the window is shown,
// before it takes input (up to the client's connect and reply time-outs).
// Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace configtool {

class TFrmInputWeihenstephanXml : public QDialog {
 public:
  explicit TFrmInputWeihenstephanXml(QWidget* AParent);

  // Set by the frame before showing.
  std::string Host;
  uint16_t Port = 0;

  QPlainTextEdit* TxtXml;
  QPushButton* BtnClose;

  // Empties the text and downloads the document.
  void FormShow();

 protected:
  void showEvent(QShowEvent* AEvent) override;
};

}  // namespace configtool
