/*
 * Downloads a device's XML configuration and shows it in a read-only text field. Each show event
 * runs FormShow, which fetches the document from Host and Port on the calling thread and formats
 * it for display. Both fields must therefore be set before the window is shown.
 */
#include "config-tool/ui/UnitFrmInputWeihenstephanXml.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "config-tool/core/WeihenstephanXml.h"
#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

TFrmInputWeihenstephanXml::TFrmInputWeihenstephanXml(QWidget* AParent) : QDialog(AParent) {
  setObjectName("FrmInputWeihenstephanXml");
  setWindowTitle("XML configuration download");
  setModal(true);
  setSizeGripEnabled(true);
  TxtXml = Named<QPlainTextEdit>("TxtXml", this);
  TxtXml->setReadOnly(true);
  TxtXml->setLineWrapMode(QPlainTextEdit::NoWrap);
  TxtXml->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  TxtXml->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  TxtXml->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  BtnClose = Named<QPushButton>("BtnClose", "Close", this);
  BtnClose->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(TxtXml);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(BtnClose);
  layout->addLayout(buttons);
  resize(640, 480);
  connect(BtnClose, &QPushButton::clicked, this, [this] { accept(); });
}

void TFrmInputWeihenstephanXml::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  FormShow();
}

void TFrmInputWeihenstephanXml::FormShow() {
  // Emptied before the download, so that a failed one does not leave an earlier device's document
  // on view.
  TxtXml->clear();
  const std::string text = DownloadWeihenstephanXml(Host, Port);
  // An empty answer leaves the field blank; no message is given here.
  if (text.empty()) return;
  TxtXml->setPlainText(QString::fromStdString(FormatXmlText(text)));
}

}  // namespace configtool
