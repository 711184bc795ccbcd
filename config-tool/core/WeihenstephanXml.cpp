#include "config-tool/core/WeihenstephanXml.h"

#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "inputs/weihenstephan/UnitWeihenstephanClient.h"

namespace configtool {

namespace {

// The XML declaration as the document spells it ("<?xml ... ?>"), empty
// when it has none. The client has already decoded the characters, so the
// declaration's encoding names only how the device stores the document;
// it is shown, not applied.
QString Declaration(const QString& AInput) {
  const qsizetype start = AInput.startsWith(QChar(0xFEFF)) ? 1 : 0;
  static const QString open = QStringLiteral("<?xml");
  if (AInput.mid(start, open.size()) != open || AInput.size() <= start + open.size() ||
      !AInput.at(start + open.size()).isSpace()) {
    return QString();
  }
  const qsizetype end = AInput.indexOf(QStringLiteral("?>"), start);
  return end < 0 ? QString() : AInput.mid(start, end + 2 - start);
}

}  // namespace

std::string FormatXmlText(const std::string& AText) {
  const QString input = QString::fromStdString(AText);
  QXmlStreamReader reader(input);
  // Without an entity resolver an external entity stays a reference; internal
  // ones are expanded up to the reader's expansion limit, past which the
  // document counts as not well-formed.
  QString output;
  QXmlStreamWriter writer(&output);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(2);
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.hasError()) break;
    // The writer makes its own line breaks and indentation.
    if (reader.isWhitespace()) continue;
    // The writer would write the declaration with its own attributes
    // (dropping "encoding"); it is put back as received below. The reader
    // reports a start of document also where there is no declaration.
    if (reader.isStartDocument()) continue;
    writer.writeCurrentToken(reader);
  }
  if (reader.hasError() || AText.empty()) return AText;
  // The writer starts with a line break, which follows the declaration or
  // is dropped without one.
  const QString declaration = Declaration(input);
  if (declaration.isEmpty()) {
    if (output.startsWith('\n')) output.remove(0, 1);
  } else {
    output.prepend(declaration);
  }
  return output.toStdString();
}

std::string DownloadWeihenstephanXml(const std::string& AHost, uint16_t APort) {
  TWeihenstephanClient client(AHost, APort);
  std::string text;
  if (!client.ReadConfig(text)) return std::string();
  return text;
}

}  // namespace configtool
