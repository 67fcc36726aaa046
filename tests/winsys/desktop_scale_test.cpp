// The desktop's scale from the X resources and GDK_SCALE.
#include <gtest/gtest.h>

#include "platform/winsys/winsys.h"

namespace {

TEST(DesktopScale, FromTheResourcesAndTheWindowScale) {
  struct Case {
    const char* resources;
    const char* gdkScale;
    int percent;
  } cases[] = {
      {"", nullptr, 100},
      {"Xft.dpi:\t96\n", nullptr, 100},
      {"Xft.dpi:\t192\n", nullptr, 200},
      {"Xft.dpi:\t144\n", nullptr, 150},
      {"Xft.dpi:\t120.0\n", nullptr, 125},
      // Among the other resources, the last line of the name wins.
      {"Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t96\nXft.dpi:  192 \nXft.hinting:\t1\n",
       nullptr, 200},
      {"Xft.dpi:\t192", nullptr, 200},
      // Names that only contain it are others.
      {"Xft.dpiX:\t192\n*dpi:\t192\nmy.Xft.dpi:\t192\n", nullptr, 100},
      // Not a resolution: 96.
      {"Xft.dpi:\tlarge\n", nullptr, 100},
      {"Xft.dpi:\t192dpi\n", nullptr, 100},
      {"Xft.dpi:\t\n", nullptr, 100},
      {"Xft.dpi:\t0\n", nullptr, 100},
      {"Xft.dpi:\t-192\n", nullptr, 100},
      {"Xft.dpi:\t1e9\n", nullptr, 100},
      {"Xft.dpi:\tnan\n", nullptr, 100},
      // The window scale where it is set, over the resolution.
      {"Xft.dpi:\t96\n", "2", 200},
      {"Xft.dpi:\t192\n", "1", 100},
      {"", "3", 300},
      {"Xft.dpi:\t144\n", "", 150},
      // A window scale that is none: the resolution.
      {"Xft.dpi:\t144\n", "1.5", 150},
      {"Xft.dpi:\t144\n", "0", 150},
      {"", "two", 100},
      {"", "99", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resources) + " GDK_SCALE=" + (c.gdkScale ? c.gdkScale : "(unset)"));
    EXPECT_EQ(winsys::DesktopScaleFrom(c.resources, c.gdkScale), c.percent);
  }
}

}  // namespace
