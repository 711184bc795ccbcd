/*
 * Builds a static page of a drawn logo, a large caption and an underlined address, stacked in one
 * column. Nothing on it reacts to input or changes after the constructor.
 */
#include "config-tool/ui/UnitFrameAbout.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "config-tool/ui/FrameWidgets.h"

namespace configtool {

namespace {

// The product logo, drawn rather than shipped as a file.
QPixmap Logo() {
  // The transparent fill lets the window's background show around the disc. Both circles are
  // centred on (80, 80), and the three strokes run between 62 and 98, so the sign sits in the
  // middle of the inner circle; round caps close its corners.
  QPixmap pixmap(160, 160);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 90, 160));
  painter.drawEllipse(QRectF(8, 8, 144, 144));
  painter.setBrush(QColor(0, 170, 220));
  painter.drawEllipse(QRectF(40, 40, 80, 80));
  painter.setPen(QPen(Qt::white, 10, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(62, 62), QPointF(98, 62));
  painter.drawLine(QPointF(98, 62), QPointF(62, 98));
  painter.drawLine(QPointF(62, 98), QPointF(98, 98));
  return pixmap;
}

}  // namespace

TFrameAbout::TFrameAbout(QWidget* AParent) : QWidget(AParent) {
  setObjectName("FrameAbout");
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  auto* logo = Named<QLabel>("ImgLogo", this);
  logo->setPixmap(Logo());
  logo->setAlignment(Qt::AlignCenter);
  layout->addWidget(logo);
  auto* caption = Named<QLabel>("LabCaption", "Velmora", this);
  QFont font = caption->font();
  // Scales from the label's own font, so the caption follows the desktop's setting: 10 points
  // become 25.
  font.setPointSizeF(font.pointSizeF() * 2.5);
  font.setBold(true);
  caption->setFont(font);
  caption->setAlignment(Qt::AlignCenter);
  layout->addWidget(caption);
  auto* link = Named<QLabel>("LabHomepage", HomepageAddress, this);
  link->setTextInteractionFlags(Qt::NoTextInteraction);
  QPalette palette = link->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 200));
  link->setPalette(palette);
  QFont linkFont = link->font();
  linkFont.setUnderline(true);
  link->setFont(linkFont);
  link->setAlignment(Qt::AlignCenter);
  layout->addWidget(link);
  // With a stretch of 1 above and 2 below, a third of the spare height lies above the content,
  // which therefore sits a little over the middle.
  layout->addStretch(2);
}

}  // namespace configtool
