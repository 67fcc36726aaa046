// Image strings, the path-keyed cache and drawing background images.

#include <cstdio>
#include <cstring>

#include "platform/text/textconv.h"
#include "tests/support/test_media.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

// Each row gives an image string and the fields Parse should leave. A bare string is taken whole
// as the file name. Out-of-range, malformed or unterminated values are not applied, so the field
// keeps its default. For example, fade='999' keeps 255 and source='1,2' keeps {-1,-1,-1,-1}. The
// empty string yields all defaults.
TEST(ImageStringTest, ParsesBarePathsAndKeys) {
  struct Case {
    const char16_t* text;
    const char16_t* file;
    int fade;
    bool destScale;
    RECT source;
    bool hasDest;
    RECT dest;
    bool center;
  } cases[] = {
      {u"bk.png", u"bk.png", 255, true, {-1, -1, -1, -1}, false, {}, false},
      {u"../loading/3.png", u"../loading/3.png", 255, true, {-1, -1, -1, -1}, false, {}, false},
      {u"file='/tmp/a b.jpg' fade='0'", u"/tmp/a b.jpg", 0, true, {-1, -1, -1, -1}, false, {},
       false},
      {u"file='x.jpg' fade='255' destscale='false' source='10,20,30,40'", u"x.jpg", 255, false,
       {10, 20, 30, 40}, false, {}, false},
      {u"file=\"x.jpg\" dest='1,2,3,4' bCenter='true'", u"x.jpg", 255, true, {-1, -1, -1, -1},
       true, {1, 2, 3, 4}, true},
      {u"file='x.jpg' fade='999'", u"x.jpg", 255, true, {-1, -1, -1, -1}, false, {}, false},
      {u"file='x.jpg' source='1,2'", u"x.jpg", 255, true, {-1, -1, -1, -1}, false, {}, false},
      {u"file='x.jpg' bCenter='yes'", u"x.jpg", 255, true, {-1, -1, -1, -1}, false, {}, false},
      {u"file='x.jpg' fade='7", u"x.jpg", 255, true, {-1, -1, -1, -1}, false, {}, false},
      {u"", u"", 255, true, {-1, -1, -1, -1}, false, {}, false},
  };
  // The row index is streamed into every expectation so a failure points back to its row in the
  // table.
  int i = 0;
  for (const auto& c : cases) {
    // A fresh object per row matters because Parse keeps fields the string does not mention, as
    // the next test shows.
    ui::ImageDrawProps p;
    p.Parse(c.text);
    EXPECT_EQ(p.sImageName, c.file) << i;
    EXPECT_EQ(p.bFade, c.fade) << i;
    EXPECT_EQ(p.bDestScale, c.destScale) << i;
    EXPECT_EQ(p.rcSource, c.source) << i;
    EXPECT_EQ(p.bHasDest, c.hasDest) << i;
    // rcDest is only compared when the row expects a dest, since its value is not pinned down
    // otherwise.
    if (c.hasDest) {
      EXPECT_EQ(p.rcDest, c.dest) << i;
    }
    EXPECT_EQ(p.bCenter, c.center) << i;
    ++i;
  }
}

// The second string has no file key, so it acts as a modifier. The name and fade from the first
// Parse survive, bCenter is overwritten and dest is added. Reset then brings back the empty name,
// fade 255 and no dest.
TEST(ImageStringTest, ModifierKeepsTheFileAndResetClears) {
  ui::ImageDrawProps p;
  p.Parse(u"file='a.png' fade='10' bCenter='true'");
  p.Parse(u"dest='0,0,5,5' bCenter='false'");
  EXPECT_EQ(p.sImageName, u"a.png");
  EXPECT_EQ(p.bFade, 10);
  EXPECT_FALSE(p.bCenter);
  EXPECT_TRUE(p.bHasDest);
  p.Reset();
  EXPECT_EQ(p.sImageName, u"");
  EXPECT_EQ(p.bFade, 255);
  EXPECT_FALSE(p.bHasDest);
}

// SetUp writes the pictures into the theme folder, then opens a skin over a black root. In it,
// control a shows red.png and control b shows nothing, so each test can set b's image and read its
// pixels.
class ImageTest : public UiTest {
 protected:
  void SetUp() override {
    // Colours are ARGB words, so 0xFFFF0000 is opaque red and 0xFF0000FF opaque blue; each file is
    // 4 by 4 pixels.
    WritePng("test/red.png", 4, 4, 0xFFFF0000);
    WritePng("loading/1.png", 4, 4, 0xFF0000FF);
    // Left half green, right half blue.
    std::filesystem::create_directories(ThemeFile("test"));
    // halves.png is 20 by 10 with x 0 to 9 green and x 10 to 19 blue, so a source rectangle can
    // pick one half. RGB24 gives it no alpha channel.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20, 10);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_rectangle(cr, 0, 0, 10, 10);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, 10, 0, 10, 10);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, ThemeFile("test/halves.png").c_str());
    cairo_surface_destroy(s);
    // Both files start like real image files but the rest cannot be decoded, so loading has to
    // fail on the content and not on the name.
    ASSERT_TRUE(vesk_test::WriteFile(ThemeFile("test/corrupt.png"), "\x89PNG\r\n\x1a\nnot really"));
    ASSERT_TRUE(vesk_test::WriteFile(ThemeFile("test/corrupt.jpg"), "\xFF\xD8\xFF\xE0 truncated"));
    // Control b has a 50-pixel left margin, so it covers x 50 to 89 and y 0 to 39; (60,10) is
    // inside it and (45,45) is outside both controls.
    WriteSkin("img.xml", R"(
      <Box name="root" bkcolor="#FF000000">
        <Control name="a" width="40" height="40" bkimage="red.png"/>
        <Control name="b" width="40" height="40" margin="50,0,0,0"/>
      </Box>)");
    w = Open(u"img.xml");
    // One paint lays out the window and loads a's image, so every test starts from a drawn frame.
    Host(w)->PaintPending();
  }
  TestWindow* w = nullptr;
};

// The 4 by 4 picture is stretched over the whole 40 by 40 control, so both corners are red while
// the gap at (45,45) shows the black root.
TEST_F(ImageTest, BackgroundImageIsDrawnOverTheControl) {
  EXPECT_EQ(Host(w)->Pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(Host(w)->Pixel(39, 39), 0xFFFF0000u);
  EXPECT_EQ(Host(w)->Pixel(45, 45), 0xFF000000u);
}

// The path is resolved against the skin's own folder, test, so ../ climbs to the theme root and
// the blue loading/1.png fills b.
TEST_F(ImageTest, PathRelativeToTheSkinFolderLeavesIt) {
  ui::Control* b = w->FindControl(u"b");
  b->ApplyXmlAttribute(u"bkimage", u"../loading/1.png");
  EXPECT_EQ(b->ResolveImagePath(u"../loading/1.png"), ThemeFile("loading/1.png"));
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(60, 10), 0xFF0000FFu);
}

// The call reports false while b has no image. fade='0' draws the picture fully transparent, so b
// still shows black.
TEST_F(ImageTest, FadeAndImageAlpha) {
  ui::Control* b = w->FindControl(u"b");
  EXPECT_FALSE(b->SetBkImageAlpha(10)) << "no image loaded yet";
  b->SetBkImage(u"file='red.png' fade='0'");
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(60, 10), 0xFF000000u);
  // 255 + 256 = 511 is 0x1FF, whose low byte is 0xFF. The image is therefore drawn opaque red and
  // the stored fade reads back as 255.
  ASSERT_TRUE(b->SetBkImageAlpha(255 + 256));  // only the low 8 bits count
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(60, 10), 0xFFFF0000u);
  EXPECT_EQ(b->BkImageAttribute().props.bFade, 255);
}

// source='10,0,20,10' selects the blue half, and with destscale off it covers b from x 50 to 89,
// so both probes are blue.
TEST_F(ImageTest, SourceRectangleIsStretchedOverTheControl) {
  ui::Control* b = w->FindControl(u"b");
  b->SetBkImage(u"file='halves.png' destscale='false' source='10,0,20,10'");
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(52, 20), 0xFF0000FFu);
  EXPECT_EQ(Host(w)->Pixel(88, 20), 0xFF0000FFu);
  // The new string has no source, so the whole image is drawn into the dest box at b's top-left, x
  // 50 to 70 and y 0 to 20. (52,5) maps to image x 2, which is green. (80,30) lies outside the
  // box, which is black.
  b->SetBkImage(u"file='halves.png' dest='0,0,20,20'");
  Host(w)->PaintPending();
  EXPECT_EQ(Host(w)->Pixel(52, 5), 0xFF00FF00u);
  EXPECT_EQ(Host(w)->Pixel(80, 30), 0xFF000000u);
}

// Obtain returns one shared picture per path and per setting that alters its pixels. Control a's
// loaded image is that same object, 4 pixels wide.
TEST_F(ImageTest, CacheIsKeyedByThePathAndWhatChangesItsPixelsWhileInUse) {
  auto* cache = ui::GlobalImageCache::GetInstance();
  std::string path = ThemeFile("test/red.png");
  auto first = cache->Obtain(path, false, nullptr, false);
  ASSERT_NE(first, nullptr);
  // Without a known monitor a fill leaves the pixels as they are: the same
  // picture; a blur makes another.
  EXPECT_EQ(first, cache->Obtain(path, true, nullptr, false));
  EXPECT_NE(first, cache->Obtain(path, false, nullptr, true));
  EXPECT_EQ(first, w->FindControl(u"a")->BkImageAttribute().info);
  EXPECT_EQ(first->nX, 4);
  ui::ImageInfo* raw = first.get();
  // After a's image string is cleared and the local reference dropped, the next Obtain for the
  // path still has to give a picture.
  w->FindControl(u"a")->SetBkImage(u"");
  first.reset();
  auto again = cache->Obtain(path, false, nullptr, false);
  ASSERT_NE(again, nullptr);
  (void)raw;
}

// A missing file, a damaged PNG, a damaged JPEG and a bare slash all leave b black. The control
// holds no info and the cache itself returns null for the resolved path.
TEST_F(ImageTest, UnreadableImagesDrawNothing) {
  ui::Control* b = w->FindControl(u"b");
  for (const char16_t* bad : {u"missing.png", u"corrupt.png", u"corrupt.jpg", u"/"}) {
    b->SetBkImage(bad);
    Host(w)->PaintPending();
    EXPECT_EQ(Host(w)->Pixel(60, 10), 0xFF000000u);
    EXPECT_EQ(b->BkImageAttribute().info, nullptr);
    EXPECT_EQ(ui::GlobalImageCache::GetInstance()->Obtain(b->ResolveImagePath(bad), false,
                                                          nullptr, false),
              nullptr);
  }
}

// A load that fails forgets the string, so setting the same string again,
// once the file can be read, loads it: whether the failure came with a
// paint or with a preload, and whether the file was missing or damaged.
TEST_F(ImageTest, AFailedLoadForgetsItsStringSoTheSameStringLoadsLater) {
  // Every combination of how the failure happens, by paint or by preload, and why, missing or
  // damaged, is tried once.
  struct Case {
    const char* name;
    bool byPreload;
    bool damaged;
  } cases[] = {{"missing-paint", false, false},
               {"missing-preload", true, false},
               {"damaged-paint", false, true},
               {"damaged-preload", true, true}};
  ui::Control* b = w->FindControl(u"b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file name comes from the case name, so no case can reuse a picture another case has
    // already loaded.
    const std::string file = std::string("test/") + c.name + ".png";
    if (c.damaged) {
      // Damaged cases put a broken PNG in place first. Missing cases leave the path empty on disk.
      ASSERT_TRUE(vesk_test::WriteFile(ThemeFile(file), "\x89PNG\r\n\x1a\nnot yet"));
    }
    const std::u16string string = u"file='" + text::Utf8ToUtf16(c.name) + u".png' fade='255'";
    b->SetBkImage(string);
    if (c.byPreload) {
      // A preload that cannot decode reports a zero size.
      EXPECT_EQ(b->PreloadBkImage(), (SIZE{0, 0}));
    } else {
      Host(w)->PaintPending();
    }
    // After the failure the string is dropped both from GetBkImage and from the parsed name, which
    // is why setting it again is not treated as no change.
    EXPECT_EQ(b->GetBkImage(), u"");
    EXPECT_EQ(b->BkImageAttribute().props.sImageName, u"");
    EXPECT_EQ(Host(w)->Pixel(60, 10), 0xFF000000u);

    // A readable green file now takes the path, so the same string must load and paint green.
    WritePng(file, 4, 4, 0xFF00FF00);
    b->SetBkImage(string);
    Host(w)->PaintPending();
    EXPECT_EQ(b->GetBkImage(), string);
    EXPECT_EQ(Host(w)->Pixel(60, 10), 0xFF00FF00u);
    // The image is cleared and painted away so the next case starts from a black b.
    b->SetBkImage(u"");
    Host(w)->PaintPending();
  }
}

}  // namespace
}  // namespace ui_test

#include <webp/encode.h>

namespace ui_test {
namespace {

// Solid-colour files written by the real encoders.
void WriteJpegFile(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  // Packs the bytes into 0xRRGGBB; the lambda returns that value for every pixel, so the picture
  // is one solid colour.
  const uint32_t rgb = (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
  ASSERT_TRUE(vesk_test::WriteFile(
      path, vesk_test::EncodeJpeg(w, h, 100, [rgb](int, int) { return rgb; })));
}

// Reorders the ARGB word into the R, G, B, A bytes that WebPEncodeLosslessRGBA reads, with a row
// stride of w * 4. The lossless encoder keeps the colour exact, and the buffer it allocates is
// released with WebPFree.
void WriteWebpFile(const std::string& path, int w, int h, uint32_t argb) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = (argb >> 16) & 0xFF;
    rgba[i + 1] = (argb >> 8) & 0xFF;
    rgba[i + 2] = argb & 0xFF;
    rgba[i + 3] = argb >> 24;
  }
  uint8_t* out = nullptr;
  size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
  ASSERT_GT(size, 0u);
  ASSERT_TRUE(vesk_test::WriteFile(path, std::string(reinterpret_cast<char*>(out), size)));
  WebPFree(out);
}

// The loader picks a decoder from the file's content. named_png.jpg is a PNG under a .jpg name and
// must still decode as red.
TEST_F(ImageTest, DecodesJpegPngAndWebpByContent) {
  struct Case {
    const char* file;
    uint32_t want;
    bool alpha;
  } cases[] = {
      {"test/green.jpg", 0xFF00FF00, false},
      {"test/blue.webp", 0xFF0000FF, false},
      {"test/half.webp", 0xFF800000, false},  // half-transparent red, composed on black
      {"test/named_png.jpg", 0xFFFF0000, false},
  };
  WriteJpegFile(ThemeFile("test/green.jpg"), 8, 8, 0, 255, 0);
  WriteWebpFile(ThemeFile("test/blue.webp"), 8, 8, 0xFF0000FF);
  WriteWebpFile(ThemeFile("test/half.webp"), 8, 8, 0x80FF0000);
  std::filesystem::copy_file(ThemeFile("test/red.png"), ThemeFile("test/named_png.jpg"));
  for (const auto& c : cases) {
    auto img = ui::ImageFileLoader::Load(ThemeFile(c.file), false, nullptr, false);
    ASSERT_NE(img, nullptr) << c.file;
    EXPECT_EQ(img->bAlphaChannel, c.alpha) << c.file;
    // cairo requires a flush before the pixel data is read directly.
    cairo_surface_flush(img->Surface());
    uint32_t px;
    // Copies the first pixel as a native 32-bit word, which cairo stores with alpha in the top
    // byte and blue in the low byte.
    std::memcpy(&px, cairo_image_surface_get_data(img->Surface()), 4);
    if (!c.alpha) px |= 0xFF000000u;  // the unused byte of opaque images
    // Each channel may differ by 2 to allow for rounding in the JPEG decode and in composing on
    // black.
    EXPECT_NEAR(static_cast<double>(px & 0xFF), c.want & 0xFF, 2) << c.file;
    EXPECT_NEAR(static_cast<double>((px >> 8) & 0xFF), (c.want >> 8) & 0xFF, 2) << c.file;
    EXPECT_NEAR(static_cast<double>((px >> 16) & 0xFF), (c.want >> 16) & 0xFF, 2) << c.file;
    EXPECT_NEAR(static_cast<double>(px >> 24), c.want >> 24, 2) << c.file;
  }
  // The WebP-only entry point accepts the WebP file and returns null for the JPEG.
  EXPECT_NE(ui::ImageFileLoader::LoadWebp(ThemeFile("test/blue.webp")), nullptr);
  EXPECT_EQ(ui::ImageFileLoader::LoadWebp(ThemeFile("test/green.jpg")), nullptr);
}

// ClearImageCache drops the control's picture at once. The next paint of the invalidated control
// loads it again and draws red.
TEST_F(ImageTest, ClearImageCacheDropsAndReloads) {
  ui::Control* a = w->FindControl(u"a");
  ASSERT_NE(a->BkImageAttribute().info, nullptr);
  a->ClearImageCache();
  EXPECT_EQ(a->BkImageAttribute().info, nullptr);
  a->Invalidate();
  Host(w)->PaintPending();
  EXPECT_NE(a->BkImageAttribute().info, nullptr);
  EXPECT_EQ(Host(w)->Pixel(5, 5), 0xFFFF0000u);
}

}  // namespace
}  // namespace ui_test

namespace ui_test {
namespace {

// Four distinct greys stand for the normal, hot, pushed and disabled states. The 20 by 20 button
// sits at 100,100, so (110,110) is its centre.
TEST_F(ImageTest, ButtonDrawsTheImageOfItsState) {
  WritePng("test/nor.png", 4, 4, 0xFF101010);
  WritePng("test/hot.png", 4, 4, 0xFF202020);
  WritePng("test/push.png", 4, 4, 0xFF303030);
  WritePng("test/dis.png", 4, 4, 0xFF404040);
  auto* btn = new ui::Button;
  for (auto [k, v] : {std::pair{u"width", u"20"}, {u"height", u"20"}, {u"margin", u"100,100,0,0"},
                      {u"normalimage", u"nor.png"}, {u"hotimage", u"hot.png"},
                      {u"pushedimage", u"push.png"}, {u"disabledimage", u"dis.png"}}) {
    btn->ApplyXmlAttribute(k, v);
  }
  w->GetRoot()->Add(btn);
  // Paints first so each pixel read reflects the state left by the last message.
  auto at = [&] {
    Host(w)->PaintPending();
    return Host(w)->Pixel(110, 110);
  };
  EXPECT_EQ(at(), 0xFF101010u);
  Host(w)->Send(ui::msg::kMouseMove, 0, ui::LParamFromPoint(110, 110));
  EXPECT_EQ(at(), 0xFF202020u);
  Host(w)->Send(ui::msg::kLButtonDown, 0, ui::LParamFromPoint(110, 110));
  EXPECT_EQ(at(), 0xFF303030u);
  // Releasing over the button returns it to hot rather than normal, because the pointer is still
  // on it.
  Host(w)->Send(ui::msg::kLButtonUp, 0, ui::LParamFromPoint(110, 110));
  EXPECT_EQ(at(), 0xFF202020u);
  // (300,250) lies outside the button, so leaving restores the normal image.
  Host(w)->Send(ui::msg::kMouseMove, 0, ui::LParamFromPoint(300, 250));
  EXPECT_EQ(at(), 0xFF101010u);
  btn->SetEnabled(false);
  EXPECT_EQ(at(), 0xFF404040u);
}

}  // namespace
}  // namespace ui_test

namespace ui_test {
namespace {

// SetBkImage only stores the string. PreloadBkImage decodes it now and returns the image's own
// size of 20 by 10 pixels.
TEST_F(ImageTest, PreloadDecodesBeforeThePaintAndGivesTheSize) {
  ui::Control* b = w->FindControl(u"b");
  b->SetBkImage(u"file='halves.png' fade='255'");
  EXPECT_EQ(b->BkImageAttribute().info, nullptr);
  EXPECT_EQ(b->PreloadBkImage(), (SIZE{20, 10}));
  ASSERT_NE(b->BkImageAttribute().info, nullptr);
  // The cache hands the same picture to another control of the path.
  ui::Control* a = w->FindControl(u"a");
  // A different source rectangle on the same path still yields the same cached picture.
  a->SetBkImage(u"file='halves.png' source='0,0,5,5'");
  a->PreloadBkImage();
  EXPECT_EQ(a->BkImageAttribute().info, b->BkImageAttribute().info);
  // No image, a missing file and a damaged file each give a zero size.
  for (const char16_t* none : {u"", u"missing.png", u"corrupt.png"}) {
    b->SetBkImage(none);
    EXPECT_EQ(b->PreloadBkImage(), (SIZE{0, 0}));
  }
}

}  // namespace
}  // namespace ui_test
