/*
 * Draws the round lights and the padlock mark, feeds service states to the lights, and corrects
 * focus and position of widgets that dialogs share. A poll goes from the service backend through
 * StatusView to Show, which sets the text and hands each light its colour; a light repaints only
 * when that colour changes. The radio button helpers work from the checked state at the moment
 * they run, so they hold no choice of their own.
 */
#include "config-tool/ui/FrameWidgets.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <vector>

namespace configtool {

TShapeLight::TShapeLight(QWidget* AParent) : QWidget(AParent) { setFixedSize(22, 22); }

void TShapeLight::SetColour(TLightColour AColour) {
  // Polling shows the same state again and again; leaving early saves a repaint each time.
  if (AColour == FColour) return;
  FColour = AColour;
  update();
}

void TShapeLight::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(60, 60, 60), 1));
  painter.setBrush(QColor(FColour.R, FColour.G, FColour.B));
  // The inset keeps the one pixel outline inside the widget: of 22 by 22 pixels the circle takes
  // 19 by 19, from 1.5 to 20.5.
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

// Needs CreateLights to have run and LabStatus to have been set by the owner, since CreateLights
// makes only the lights.
void TStatusLights::Show(const TStatusView& AView) {
  LabStatus->setText(QString::fromStdString(AView.Text));
  ShapeRed->SetColour(AView.Red);
  ShapeYellow->SetColour(AView.Yellow);
  ShapeGreen->SetColour(AView.Green);
}

// Does not cancel a poll: an answer still out colours the lights again when it arrives.
void TStatusLights::AllGrey() {
  for (TShapeLight* light : {ShapeRed, ShapeYellow, ShapeGreen}) light->SetColour(LightGrey);
}

void TStatusLights::Poll(TServiceBackend& AServices, const std::string& AService, QObject* AOwner,
                         std::function<void()> AAnswered) {
  if (FPolling) return;
  FPolling = true;
  QPointer<QObject> owner(AOwner);
  AServices.QueryAsync(AService, [this, owner, answered = std::move(AAnswered)](TServiceState AState) {
    // The callback holds a plain pointer to this object, so the owner is tested before any member
    // is touched. This works only if the lights live as long as AOwner.
    if (!owner) return;
    // Cleared before AAnswered runs, so that the callback may start the next poll itself.
    FPolling = false;
    Show(StatusView(AState.State));
    if (answered) answered();
  });
}

namespace {

QPixmap Padlock(int ASize) {
  QPixmap pixmap(ASize, ASize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The shapes are laid out on a grid of 16 units and scaled: for a size of 32, s is 2 and the
  // body starts at x = 5.
  const qreal s = ASize / 16.0;
  // The shackle, then the body over its feet, then the keyhole.
  painter.setPen(QPen(QColor(90, 90, 100), 1.8 * s));
  painter.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, so this is the upper half circle. Its centre
  // lies at y = 5.5, where the two legs begin; they end at 8, under the body that starts at 7.5.
  painter.drawArc(QRectF(4.5 * s, 1.5 * s, 7 * s, 8 * s), 0, 180 * 16);
  painter.drawLine(QPointF(4.5 * s, 5.5 * s), QPointF(4.5 * s, 8 * s));
  painter.drawLine(QPointF(11.5 * s, 5.5 * s), QPointF(11.5 * s, 8 * s));
  painter.setPen(QPen(QColor(120, 80, 0), 1 * s));
  painter.setBrush(QColor(240, 180, 30));
  painter.drawRoundedRect(QRectF(2.5 * s, 7.5 * s, 11 * s, 7.5 * s), 1.5 * s, 1.5 * s);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(90, 60, 0));
  painter.drawEllipse(QPointF(8 * s, 10.5 * s), 1.2 * s, 1.2 * s);
  painter.drawRect(QRectF(7.5 * s, 10.5 * s, 1 * s, 2.8 * s));
  return pixmap;
}

}  // namespace

QIcon ElevationIcon() {
  for (const char* name : {"dialog-password", "security-high"}) {
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  }
  QIcon icon;
  for (int size : {16, 24, 32, 48}) icon.addPixmap(Padlock(size));
  return icon;
}

void MarkAsElevated(QPushButton* AButton) { AButton->setIcon(ElevationIcon()); }

void TabEntersOnChecked(std::initializer_list<QRadioButton*> AGroup) {
  // Copied into a vector because the list's array ends with the call, while the connected lambdas
  // keep using the buttons. The group must not be empty, as front() is taken below.
  const std::vector<QRadioButton*> group(AGroup);
  const auto place = [group] {
    // With no button checked, the first one stays the way in, so that Tab can still reach the
    // group.
    QRadioButton* entry = group.front();
    for (QRadioButton* radio : group) {
      if (radio->isChecked()) entry = radio;
    }
    for (QRadioButton* radio : group) {
      // Only the Tab bit changes, so a button taken out of the tab chain can still get the focus
      // by a click if it could before.
      const int policy = radio == entry ? radio->focusPolicy() | Qt::TabFocus : radio->focusPolicy() & ~Qt::TabFocus;
      radio->setFocusPolicy(static_cast<Qt::FocusPolicy>(policy));
    }
  };
  for (QRadioButton* radio : group) QObject::connect(radio, &QRadioButton::toggled, radio, place);
  place();
}

QWidget* CheckedOfGroup(QWidget* AWidget) {
  auto* button = qobject_cast<QAbstractButton*>(AWidget);
  if (button == nullptr || !button->isCheckable() || !button->autoExclusive() || button->isChecked() ||
      button->parentWidget() == nullptr) {
    return AWidget;
  }
  // Qt makes auto-exclusive buttons exclude each other under the same parent, hence direct
  // children only. When none of them is checked, the widget itself is returned.
  for (QAbstractButton* sibling : button->parentWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
    if (sibling->isCheckable() && sibling->autoExclusive() && sibling->isChecked()) return sibling;
  }
  return AWidget;
}

void CentreOn(QWidget* AWindow, const QWidget* AOn) {
  if (AOn == nullptr) return;
  const QRect on = AOn->frameGeometry();
  // With a centre at (500, 400) and a window of 300 by 200, the window moves to (350, 300).
  AWindow->move(on.center() - QPoint(AWindow->width() / 2, AWindow->height() / 2));
}

}  // namespace configtool
