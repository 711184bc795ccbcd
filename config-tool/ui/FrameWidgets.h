// Small pieces the frames and dialogs share: the round status light, showing
// a service state on a status line and three lights, the mark of a button
// that asks for an administrator, and centring a window on another. Main
// thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "config-tool/core/FrameStatus.h"
#include "config-tool/core/ServiceBackend.h"

class QLabel;
class QPushButton;
class QRadioButton;

namespace configtool {

// A round light of one colour (grey when off).
class TShapeLight : public QWidget {
 public:
  explicit TShapeLight(QWidget* AParent = nullptr);
  void SetColour(TLightColour AColour);
  TLightColour Colour() const { return FColour; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  TLightColour FColour = LightGrey;
};

// The status line and the red, yellow and green light of a service.
struct TStatusLights {
  QLabel* LabStatus = nullptr;
  TShapeLight* ShapeRed = nullptr;
  TShapeLight* ShapeYellow = nullptr;
  TShapeLight* ShapeGreen = nullptr;

  // Builds the three lights stacked top to bottom in `AParent`; returns
  // the widget holding them.
  QWidget* CreateLights(QWidget* AParent);
  void Show(const TStatusView& AView);
  // All three grey; the text stays.
  void AllGrey();
  // Asks for the service's state without waiting and shows the answer; asks
  // nothing while the last answer is still out. `AAnswered` runs after an
  // answer is shown. An answer that comes after `AOwner` (the window holding
  // the lights) is gone is dropped.
  void Poll(TServiceBackend& AServices, const std::string& AService, QObject* AOwner,
            std::function<void()> AAnswered = {});

 private:
  bool FPolling = false;
};

// The desktop's mark for an action that asks for an administrator: the icon
// theme's where it has one, else a drawn padlock, so that the mark shows
// also without a theme (a bare X server).
QIcon ElevationIcon();
// Marks a button whose command goes through the launcher, which asks for an
// administrator before it runs.
void MarkAsElevated(QPushButton* AButton);

// Tab enters the group of radio buttons `AGroup` (auto-exclusive siblings)
// on its checked button. Qt keeps the group's place in the tab chain for the
// button that had the focus last, which in a dialog kept for the whole run
// is often not the one checked now, so focus frame and choice disagreed.
void TabEntersOnChecked(std::initializer_list<QRadioButton*> AGroup);
// The checked button of the auto-exclusive group that `AWidget` belongs to
// when it is an unchecked radio button of one, else `AWidget`.
QWidget* CheckedOfGroup(QWidget* AWidget);

// Moves `AWindow` so that its centre is that of `AOn` (nothing without `AOn`).
void CentreOn(QWidget* AWindow, const QWidget* AOn);

// A new widget with its object name, by which tests and screenshots find it:
// Named<QLineEdit>("InpHost", parent), Named<QPushButton>("BtnNew", "New", parent).
template <class TWidget, class... TArgs>
TWidget* Named(const char* AName, TArgs&&... AArgs) {
  auto* widget = new TWidget(std::forward<TArgs>(AArgs)...);
  widget->setObjectName(AName);
  return widget;
}

}  // namespace configtool
