#pragma once
// The nine wallpaper transitions by the index the main window draws.

#include "VeskScreenSaver/window/CellTransitions.h"
#include "VeskScreenSaver/window/StripTransitions.h"

constexpr int kTransitionCount = 9;

// 0 Transparent0To255, 1 OpenDoor, 2 GridTransparent, 3 StraightDown,
// 4 HeightToSmall, 5 Mosaic, 6 HorizontalWindow, 7 VerticalWindow,
// 8 SmallToLarge; null for any other index. The caller owns the result.
VeskAnimBase* newTransition(int index, qd_comp::AnimControl* background,
                            qd_comp::AnimControl* overlay, ui::Box* box);
