#include "config-tool/ui/FrameWidgets.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace configtool {

TShapeLight::TShapeLight(QWidget* AParent) : QWidget(AParent) { setFixedSize(22, 22); }

void TShapeLight::SetColour(TLightColour AColour) {
  if (AColour == FColour) return;
  FColour = AColour;
  update();
}

void TShapeLight::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(60, 60, 60), 1));
  painter.setBrush(QColor(FColour.R, FColour.G, FColour.B));
  painter.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
}

QWidget* TStatusLights::CreateLights(QWidget* AParent) {
  auto* holder = new QWidget(AParent);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  ShapeRed = Named<TShapeLight>("ShapeRed", holder);
  ShapeYellow = Named<TShapeLight>("ShapeYellow", holder);
  ShapeGreen = Named<TShapeLight>("ShapeGreen", holder);
  for (TShapeLight* light : {ShapeRed, ShapeYellow, ShapeGreen}) layout->addWidget(light);
  layout->addStretch(1);
  return holder;
}

void TStatusLights::Show(const TStatusView& AView) {
  LabStatus->setText(QString::fromStdString(AView.Text));
  ShapeRed->SetColour(AView.Red);
  ShapeYellow->SetColour(AView.Yellow);
  ShapeGreen->SetColour(AView.Green);
}

void TStatusLights::AllGrey() {
  for (TShapeLight* light : {ShapeRed, ShapeYellow, ShapeGreen}) light->SetColour(LightGrey);
}

void TStatusLights::Poll(TServiceBackend& AServices, const std::string& AService, QObject* AOwner,
                         std::function<void()> AAnswered) {
  if (FPolling) return;
  FPolling = true;
  QPointer<QObject> owner(AOwner);
  AServices.QueryAsync(AService, [this, owner, answered = std::move(AAnswered)](TServiceState AState) {
    if (!owner) return;
    FPolling = false;
    Show(StatusView(AState.State));
    if (answered) answered();
  });
}

void CentreOn(QWidget* AWindow, const QWidget* AOn) {
  if (AOn == nullptr) return;
  const QRect on = AOn->frameGeometry();
  AWindow->move(on.center() - QPoint(AWindow->width() / 2, AWindow->height() / 2));
}

}  // namespace configtool
