/*
 * Builds the shared setting of the catalogue tests. There is one loopback server for the whole
 * process, and its ports reach the code through VESK_HOSTS. Helpers make JSON replies and small
 * genuine PNG, JPEG and MP4 bytes. A per-test SetUp moves the XDG directories and imgCachePath
 * into fresh temporary directories.
 */
#include "tests/wallpaper/catalogue_env.h"

#include <cairo.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "VeskScreenSaver/Utils.h"
#include "platform/fs/fs.h"
#include "platform/text/textconv.h"
#include "tests/support/test_media.h"

namespace wallpaper_test {

test_server::Server& Server() {
  // Made only once, so VESK_HOSTS is set before the first caller gets the server. The fixture is
  // never deleted, so the same server serves every test.
  static test_server::Fixture* fixture = [] {
    auto* f = new test_server::Fixture();
    const std::string hosts = "wallpaper=127.0.0.1:" + std::to_string(f->server().HttpsPort()) +
                              ",info=127.0.0.1:" + std::to_string(f->server().HttpPort());
    setenv("VESK_HOSTS", hosts.c_str(), 1);
    return f;
  }();
  return fixture->server();
}

test_server::Reply JsonReply(const std::string& body) {
  test_server::Reply reply = test_server::Reply::Status(200, body);
  reply.contentType = "application/json";
  return reply;
}

namespace {

// PNG stream callback: appends each chunk to the string passed as closure and always reports
// success, so cairo never stops the write early.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string MakePng(int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.2, 0.5, 0.8);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string bytes;
  cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

std::string MakeJpeg(int width, int height) {
  return vesk_test::EncodeJpeg(width, height, 75, [](int, int) { return 0x808080u; });
}

std::string MakeMp4() {
  vesk_test::TempDir dir;
  const std::string out = dir.file("clip.mp4");
  const vesk_test::RunResult run = vesk_test::RunProgram(
      "/usr/bin/ffmpeg",
      {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=blue:s=64x36:d=0.2",
       "-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-y", out},
      {});
  // EXPECT rather than ASSERT: a failed run is recorded with ffmpeg's stderr and the file is still
  // read.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return vesk_test::ReadFile(out);
}

void CatalogueTest::SetUp() {
  ASSERT_TRUE(Server().Running());
  setenv("XDG_CONFIG_HOME", m_registry.file("config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", m_registry.file("run").c_str(), 1);
  SetReg(u"imgCachePath", CacheRoot());
  Server().ClearRequests();
  // Cleared here and in TearDown so that a quit simulated by one test never reaches the next.
  Utils::m_bExiting = false;
}

void CatalogueTest::TearDown() { Utils::m_bExiting = false; }

void CatalogueTest::SetReg(const char16_t* name, const std::string& value) {
  // An ASSERT in this void helper returns only from the helper; the calling test carries on.
  ASSERT_TRUE(Utils::GetInstance()->writeReg(name, text::AnsiToWide(value)));
}

}  // namespace wallpaper_test
