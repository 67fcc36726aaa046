#pragma once
// The UI kit: controls, skins, windows, images and timers.

#include "platform/nbase/timer.h"
#include "platform/ui/box.h"
#include "platform/ui/button.h"
#include "platform/ui/control.h"
#include "platform/ui/dpi.h"
#include "platform/ui/global_manager.h"
#include "platform/ui/image.h"
#include "platform/ui/label.h"
#include "platform/ui/monitor.h"
#include "platform/ui/progress.h"
#include "platform/ui/render_context.h"
#include "platform/ui/slider2.h"
#include "platform/ui/window.h"
#include "platform/ui/window_impl_base.h"

namespace ui {
// The kit's timers are nbase's.
using TimerManager = nbase::TimerManager;
}  // namespace ui
