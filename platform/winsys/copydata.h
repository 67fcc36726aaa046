#pragma once
// What both sides of copy-data share (not for callers): the request and
// the answer on the wire, and the endpoints' folder, names and addresses
// (copydata.cpp). The sending side is copydata_send.cpp.

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace winsys::detail {

constexpr uint32_t kRequestMagic = 0x44434B56;  // "VKCD"
constexpr uint32_t kReplyMagic = 0x52434B56;    // "VKCR"
constexpr uint32_t kMaxData = 1u << 20;

struct Request {
  uint32_t magic;
  uint32_t cbData;
  uint64_t dwData;
  uint64_t wParam;
};
struct Reply {
  uint32_t magic;
  uint32_t delivered;
  int64_t result;
};

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline);
// The user id of a connected socket's peer.
bool PeerUid(int fd, uid_t* uid);
// "<runtime folder>/vesk-copydata", made private to the user; "" when it
// cannot be.
std::string EndpointFolder();
// The file-name part that stands for a class: its UTF-8 text with '/', '%'
// and '@' escaped, or a hash when the socket's path would not fit an
// address (both sides work it out from the same folder).
std::string ClassPart(const std::u16string& className, const std::string& folder);
bool FillAddress(const std::string& path, sockaddr_un* addr);

}  // namespace winsys::detail
