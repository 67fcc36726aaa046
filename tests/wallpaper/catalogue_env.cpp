#include "tests/wallpaper/catalogue_env.h"

#include <cairo.h>
#include <jpeglib.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "VeskScreenSaver/Utils.h"
#include "platform/fs/fs.h"
#include "platform/text/textconv.h"

namespace wallpaper_test {

test_server::Server& Server() {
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
  jpeg_compress_struct info = {};
  jpeg_error_mgr error = {};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3, 0x80);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(buffer), size);
  free(buffer);
  return bytes;
}

std::string MakeMp4() {
  vesk_test::TempDir dir;
  const std::string out = dir.file("clip.mp4");
  const vesk_test::RunResult run = vesk_test::RunProgram(
      "/usr/bin/ffmpeg",
      {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=blue:s=64x36:d=0.2",
       "-c:v", "mpeg4", "-pix_fmt", "yuv420p", "-y", out},
      {});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return vesk_test::ReadFile(out);
}

void CatalogueTest::SetUp() {
  ASSERT_TRUE(Server().Running());
  setenv("XDG_CONFIG_HOME", m_registry.file("config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", m_registry.file("run").c_str(), 1);
  SetReg(u"imgCachePath", CacheRoot());
  Server().ClearRequests();
  Utils::m_bExiting = false;
}

void CatalogueTest::TearDown() { Utils::m_bExiting = false; }

void CatalogueTest::SetReg(const char16_t* name, const std::string& value) {
  ASSERT_TRUE(Utils::GetInstance()->writeReg(name, text::AnsiToWide(value)));
}

}  // namespace wallpaper_test
