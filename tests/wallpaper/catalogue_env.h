#pragma once
// The world of the catalogue tests: one loopback web server for the whole
// run (the service hosts point at it before anything reads them), a private
// registry and image cache per test, and small real media files.

#include <gtest/gtest.h>

#include <string>

#include "tests/peers/test_server/test_server.h"
#include "tests/support/test_support.h"

namespace wallpaper_test {

// Started on first use; VESK_HOSTS names it for the list ("wallpaper", TLS)
// and the information request ("info", plain HTTP). Its stalled answers,
// once released, stay released: stalls are served by a server of their own.
test_server::Server& Server();

// A 200 answer carrying JSON.
test_server::Reply JsonReply(const std::string& body);

// Real, small media files.
std::string MakePng(int width, int height);
std::string MakeJpeg(int width, int height);
std::string MakeMp4();

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Seeds a value of the product's registry key.
  static void SetReg(const char16_t* name, const std::string& value);
  // The image cache root (seeded as imgCachePath), with a trailing '/'.
  std::string CacheRoot() const { return m_cache.path() + "/"; }

  vesk_test::TempDir m_registry;
  vesk_test::TempDir m_cache;
};

}  // namespace wallpaper_test
