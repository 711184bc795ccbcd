#include "config-tool/core/WeihenstephanXml.h"

#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "inputs/weihenstephan/UnitWeihenstephanClient.h"

namespace configtool {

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
    // The reader reports a start of document also where it has no
    // declaration; none is added.
    if (reader.isStartDocument() && reader.documentVersion().isEmpty()) continue;
    writer.writeCurrentToken(reader);
  }
  if (reader.hasError() || AText.empty()) return AText;
  // Without a declaration the writer starts with a line break.
  if (output.startsWith('\n')) output.remove(0, 1);
  return output.toStdString();
}

std::string DownloadWeihenstephanXml(const std::string& AHost, uint16_t APort) {
  TWeihenstephanClient client(AHost, APort);
  std::string text;
  if (!client.ReadConfig(text)) return std::string();
  return text;
}

}  // namespace configtool
