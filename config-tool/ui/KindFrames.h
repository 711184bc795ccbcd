// The settings frame the main window shows for a selected instance, by kind.
// A kind without a frame of its own yet gets a plain frame that names the
// instance and its kind.
#pragma once

#include <QWidget>
#include <string>

#include "common/ModuleKinds.h"
namespace configtool {

class TConfigApp;

// A new frame for `AInstance` of `AKind`, owned by the caller.
QWidget* CreateKindFrame(TConfigApp& AApp, const TInstanceKindDir& AKind, const std::string& AInstance,
                         QWidget* AParent);

}  // namespace configtool
