/*
 * Creates the transition for an index from 0 to 8, which matches kTransitionCount, on the window's
 * background, overlay and piece box. Any other index gives null.
 */
#include "VeskScreenSaver/window/VeskAnimTable.h"

VeskAnimBase* newTransition(int index, qd_comp::AnimControl* background,
                            qd_comp::AnimControl* overlay, ui::Box* box) {
  // Each case passes the same three controls; the caller owns the returned object and frees it.
  switch (index) {
    case 0:
      return new Transparent0To255(background, overlay, box);
    case 1:
      return new OpenDoor(background, overlay, box);
    case 2:
      return new GridTransparent(background, overlay, box);
    case 3:
      return new StraightDown(background, overlay, box);
    case 4:
      return new HeightToSmall(background, overlay, box);
    case 5:
      return new Mosaic(background, overlay, box);
    case 6:
      return new HorizontalWindow(background, overlay, box);
    case 7:
      return new VerticalWindow(background, overlay, box);
    case 8:
      return new SmallToLarge(background, overlay, box);
    default:
      return nullptr;
  }
}
