/*
 * Implements the part shared by every wallpaper strategy: the query string sent to the wallpaper
 * service, the lookup of a paper in the image cache folders, its download into the type folder,
 * and the removal of a type-folder file that could not be shown. The list accessors here are
 * defaults that leave their outputs untouched. The cache root is read through readReg on each
 * call, so a changed setting applies to the next call. Downloads pass the object itself as the
 * HTTP callback, so the process-wide exit flag cancels them.
 */
#include "VeskScreenSaver/wallpaper/VeskWallPaperBase.h"

#include <filesystem>

#include "VeskScreenSaver/LogManager.h"
#include "VeskScreenSaver/Utils.h"
#include "VeskScreenSaver/wallpaper/WebSupport.h"
#include "platform/fs/fs.h"
#include "platform/text/textconv.h"

VeskWallPaperBase::VeskWallPaperBase() = default;
VeskWallPaperBase::~VeskWallPaperBase() = default;

// The HTTP library asks this during a download; once Utils::m_bExiting is set the transfer stops.
bool VeskWallPaperBase::isCancelled() { return Utils::m_bExiting.load(); }

void VeskWallPaperBase::start(const std::string&, const std::string&, LoadedCallback loaded) {
  m_fnLoaded = std::move(loaded);
}

// Default: true with every output left as the caller set it.
bool VeskWallPaperBase::getNextPaperInfo(std::string&, std::string&, std::string&, bool&, bool&) {
  return true;
}

bool VeskWallPaperBase::getPrePaperInfo(std::string&, std::string&, std::string&, bool&, bool&) {
  std::lock_guard<std::recursive_mutex> lock(m_csLock);
  return true;
}

// Default: the outputs stay as the caller set them.
void VeskWallPaperBase::getCachePaper(std::string&, std::string&, std::string&, bool&, bool&) {}

std::string VeskWallPaperBase::getCommonQuery() {
  Utils* utils = Utils::GetInstance();
  const std::string version = utils->getVersion() + "_" + utils->getResVersion();
  return "did=" + utils->getDid() + "&src=vesk&appVersion=" + version +
         "&osVersion=" + utils->getOsVersion() + "&osType=pcclient&abroad=0&device=&ticket=";
}

namespace {

// The image cache root with its separator; empty when none is set.
std::string cacheRoot() {
  std::string root = text::WideToAnsi(Utils::GetInstance()->readReg(u"imgCachePath"));
  // An empty setting stays empty so callers can refuse it; otherwise "C:/cache" becomes
  // "C:/cache/", and a root already ending in either separator is left as it is.
  if (!root.empty() && root.back() != '\\' && root.back() != '/') root += '/';
  return root;
}

}  // namespace

bool VeskWallPaperBase::discardDownload(const std::string& type, const std::string& filePath) {
  const std::string root = cacheRoot();
  // Both sides are normalized so that "./" segments or doubled separators still compare equal;
  // only a file directly inside root+type qualifies, never one in root, customer, subscribe or a
  // deeper folder.
  const std::filesystem::path file = std::filesystem::path(filePath).lexically_normal();
  if (root.empty() ||
      file.parent_path() != std::filesystem::path(root + type).lexically_normal()) {
    LOG_WARN("paper file can't be shown, kept (not a download of ours), path = %s",
             filePath.c_str());
    return false;
  }
  const bool removed = fsys::DeleteFile(filePath);
  LOG_WARN("paper file can't be shown, %s, path = %s",
           removed ? "removed to be downloaded again" : "could not be removed", filePath.c_str());
  return removed;
}

bool VeskWallPaperBase::executeTask(const std::string& type, const std::string& id,
                                    const std::string& url, int wallpaperType,
                                    std::string& filePath) {
  // Only the address's path decides, and only a known type: a query or a
  // strange name never makes the file's name.
  std::string extension =
      web_support::urlExtension(url, {"jpg", "jpeg", "png", "bmp", "gif", "webp", "mp4"});
  // Example: id "42" with an address ending "/a.PNG?v=1" gives "42.PNG" (case kept); an address
  // ending "/a" gives "42.mp4" for type 2 and "42.jpg" otherwise.
  if (extension.empty()) extension = wallpaperType == 2 ? "mp4" : "jpg";

  const std::string root = cacheRoot();
  LOG_INFO("current paper cache = %s", root.c_str());
  if (root.empty()) {
    LOG_ERROR("can't not find wallpaper cache path, can't execute task and return");
    return false;
  }
  const std::string typeFolder = root + type;

  const std::string name = id + "." + extension;
  const std::string candidates[] = {root + name, root + "customer/" + name,
                                    root + "subscribe/" + name, typeFolder + "/" + name};
  for (const std::string& candidate : candidates) {
    // The type folder is created just before its own candidate is checked, so it exists when the
    // download below writes into it.
    if (&candidate == &candidates[3] && !fsys::Exists(typeFolder)) {
      Utils::createDirectory(text::AnsiToWide(typeFolder));
    }
    if (fsys::Exists(candidate)) {
      filePath = candidate;
      return true;
    }
  }

  const std::string& target = candidates[3];
  // Both the download's result and the file's presence are required before filePath is set; on
  // failure filePath keeps its earlier value.
  if (startDownload(url, text::AnsiToWide(target)) && fsys::Exists(target)) {
    filePath = target;
    return true;
  }
  LOG_ERROR("download failed and can't set wallpaper, id = %s", id.c_str());
  return false;
}

bool VeskWallPaperBase::startDownload(const std::string& url, const std::u16string& filePath) {
  if (url.empty() || filePath.empty()) {
    LOG_INFO("url or id is empty");
    return false;
  }
  const std::string path = text::WideToAnsi(filePath);
  // An existing file only gets a log line; the download still goes ahead.
  if (fsys::Exists(path)) LOG_ERROR("file is exist");
  LOG_INFO("start download wallpaper, url = %s; filePath = %s", url.c_str(), path.c_str());
  // Passing this as the callback lets isCancelled stop the transfer at exit.
  if (!web_support::downloadFile(this, url, filePath)) {
    LOG_ERROR("download failed");
    return false;
  }
  return true;
}
