/*
 * Turns a wallpaper id into its TV content and a local icon. request builds the information
 * address and fetches the body. readInfo checks the answer's code and data object, copies the text
 * fields and derives the icon paths in tv/. download fetches the icon only when no non-empty file
 * is at iconPath, then copies it to iconBlurPath and prunes the folder. requestAndDownload runs
 * the two steps in that order, because download needs the paths that readInfo sets.
 */
#include "VeskScreenSaver/jump2Zavi/VeskJump2Tv.h"

#include <filesystem>
#include <system_error>

#include "VeskScreenSaver/HostSettings.h"
#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/wallpaper/VeskWallPaperBase.h"
#include "VeskScreenSaver/wallpaper/WebSupport.h"
#include "platform/fs/fs.h"
#include "platform/text/textconv.h"
#include "report_module/VeskReportModule.h"

namespace {

// One try, with the same 1.5-second limit passed as both of httpGet's timeout arguments.
constexpr int kInfoRetries = 1;
constexpr int kInfoTimeoutMs = 1500;
// The tv/ folder keeps the newest icons and their copies: 50 wallpapers'
// worth, as many as the image cache keeps.
constexpr int kKeptTvFiles = 100;

// Overwrites to with a copy of from; the outcome is not needed by anyone.
void copyFile(const std::u16string& from, const std::u16string& to) {
  // The error_code overload keeps copy_file from throwing, so a failed copy leaves the shadow copy
  // missing or stale and nothing reports it.
  std::error_code error;
  std::filesystem::copy_file(text::Utf16ToUtf8(from), text::Utf16ToUtf8(to),
                             std::filesystem::copy_options::overwrite_existing, error);
}

bool nonEmptyFile(const std::u16string& path) {
  std::error_code error;
  // A missing or unreadable file sets error, and an empty file gives size 0. Both count as absent,
  // so a zero-length leftover is fetched again.
  const auto size = std::filesystem::file_size(text::Utf16ToUtf8(path), error);
  return !error && size != 0;
}

}  // namespace

bool VeskJump2Tv::isCancelled() { return Utils::m_bExiting.load(); }

bool VeskJump2Tv::requestAndDownload(int id, WallPaper2TvInfo* info) {
  // download relies on iconPath and iconBlurPath, which only a successful request fills, so a
  // failed request ends the call before any download.
  if (!request(id, info)) {
    LOG_ERROR("request falied!");
    return false;
  }
  if (!download(info)) {
    LOG_ERROR("download failed");
    return false;
  }
  return true;
}

bool VeskJump2Tv::request(int id, WallPaper2TvInfo* info) {
  if (!info) return false;
  // The information service speaks plain HTTP only.
  const std::string url = "http://" + serviceHosts().wallpaperInfo + "/wallpaper/info?" +
                          VeskWallPaperBase::getCommonQuery() + "&id=" + std::to_string(id);
  std::string body;
  // Only the body is looked at, and any call that leaves it empty is treated as a failure.
  VeskReportModule().httpGet(url, body, kInfoRetries, kInfoTimeoutMs, kInfoTimeoutMs);
  if (body.empty()) {
    LOG_ERROR("data is empty!");
    return false;
  }
  return readInfo(body, id, url, info);
}

bool VeskJump2Tv::readInfo(const std::string& body, int id, const std::string& url,
                           WallPaper2TvInfo* info) {
  Json::Value root;
  if (!web_support::parseObject(body, &root)) {
    LOG_ERROR("parse json failed!");
    return false;
  }
  // A missing code falls back to the default 0, so an answer without one is accepted.
  const int code = web_support::intMember(root, "code", 0);
  if (code != 0) {
    LOG_ERROR("code is not equal 0, code = %d", code);
    return false;
  }
  const Json::Value* data = web_support::member(root, "data");
  if (!data || !data->isObject()) {
    LOG_ERROR("jsonData is empty, url = %s", url.c_str());
    return false;
  }

  // Each JSON key is paired with the info field it fills. Adding a field means one entry here and
  // a member in WallPaper2TvInfo.
  const std::pair<const char*, std::string*> fields[] = {
      {"jumpUrl", &info->jumpUrl},
      {"vodVideoName", &info->vodVideoName},
      {"vodVideoImageUrl", &info->vodVideoImageUrl},
      {"vodTitle", &info->vodTitle},
      {"vodSubTitle", &info->vodSubTitle},
      {"jumpUrlTitle", &info->jumpUrlTitle},
      {"lockScreenVodTitle", &info->lockScreenVodTitle},
  };
  for (const auto& [key, field] : fields) web_support::stringMember(*data, key, field);
  // The panel opens this address as it is: only a plain web address will do.
  if (!info->jumpUrl.empty() && !web_support::isCleanWebAddress(info->jumpUrl)) {
    LOG_WARN("jumpUrl is not a web address, ignored: id = %d", id);
    // Clearing the address instead of failing keeps the rest of the content, so the call still
    // returns true, with an empty jumpUrl.
    info->jumpUrl.clear();
  }

  info->id = id;
  std::u16string base;
  Utils::GetInstance()->getTvDir(base);
  base += text::AnsiToWide(std::to_string(id));
  // For id 42 and an image address ending in .jpg, iconPath is <tv>/42.jpg and iconBlurPath is
  // <tv>/42_gaosi.jpg. An address with none of the listed extensions gives .png for both.
  const std::string extension = web_support::urlExtension(
      info->vodVideoImageUrl, {"jpg", "jpeg", "png", "bmp", "gif", "webp"});
  const std::u16string suffix = text::AnsiToWide(extension.empty() ? ".png" : "." + extension);
  info->iconPath = base + suffix;
  info->iconBlurPath = base + u"_gaosi" + suffix;
  return true;
}

bool VeskJump2Tv::download(WallPaper2TvInfo* info) {
  if (!info) return false;
  // The shortcut still refreshes the copy, so a deleted or stale blur file is rebuilt without a
  // download.
  if (!info->iconPath.empty() && nonEmptyFile(info->iconPath)) {
    copyFile(info->iconPath, info->iconBlurPath);
    LOG_INFO("tv icon is exist, don't need download!");
    return true;
  }
  std::u16string tvDir;
  Utils::GetInstance()->getTvDir(tvDir);
  // getTvDir does not create the folder, so it is made here before downloadFile writes into it.
  if (!fsys::Exists(text::Utf16ToUtf8(tvDir))) Utils::createDirectory(tvDir);

  LOG_INFO("start download tv icon, url = %s", info->vodVideoImageUrl.c_str());
  // Passing this as the callback lets the download stop once isCancelled sees the quitting flag.
  if (!web_support::downloadFile(this, info->vodVideoImageUrl, info->iconPath)) {
    LOG_ERROR("download failed");
    return false;
  }
  copyFile(info->iconPath, info->iconBlurPath);
  LOG_INFO("donwload successed!");
  // Pruning runs only after a fresh download. The new icon and its copy are named in keepPaths, so
  // they survive whatever their creation times, while the folder is cut back to 100 files.
  Utils::pruneFilesByTime(text::Utf16ToUtf8(tvDir), kKeptTvFiles,
                          {text::Utf16ToUtf8(info->iconPath), text::Utf16ToUtf8(info->iconBlurPath)},
                          fsys::CreationTime);
  return true;
}
