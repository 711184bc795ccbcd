// The settings frame the main window shows for a selected instance, by kind.
// Until a kind's own frame exists it gets a plain frame that names the
// instance and its kind.
#pragma once

#include <QWidget>
#include <string>

#include "common/ModuleKinds.h"
#include "config-tool/core/ToolContext.h"

namespace configtool {

// A new frame for `AInstance` of `AKind`, owned by the caller.
QWidget* CreateKindFrame(TToolContext& AContext, const TInstanceKindDir& AKind, const std::string& AInstance,
                         QWidget* AParent);

}  // namespace configtool
