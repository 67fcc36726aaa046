// The fake background service, run by hand:
//   fake_service [socket path]
// Listens on the service's pipe socket in the user's runtime folder (or at
// the given path) and prints each message it receives. Commands on standard
// input, one a line:
//   reply <type> <text>   answer the client with a service message
//   hangup                end the client's connection
//   quit                  stop

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/pipe/pipe.h"
#include "platform/text/textconv.h"
#include "tests/peers/fake_service/fake_service.h"

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : npipe::PipePath("VESK_NamedPipeServer");
  fake_service::FakeService service(path);
  service.SetOnReceive([](const std::string& raw) {
    const fake_service::Message m = fake_service::Decode(raw);
    if (!m.framed || !m.hasType) {
      std::printf("received %zu bytes (not a service message)\n", raw.size());
    } else {
      std::printf("received %zu bytes from pid %u: type = %d, text = %s\n", raw.size(),
                  m.header.senderPid, static_cast<int>(m.type), text::Utf16ToUtf8(m.text).c_str());
    }
    std::fflush(stdout);
  });
  if (path.empty() || !service.Start()) {
    std::fprintf(stderr, "cannot listen at '%s'\n", path.c_str());
    return 1;
  }
  std::printf("listening at %s\n", path.c_str());
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "quit") break;
    if (command == "hangup") {
      service.HangUp();
    } else if (command == "reply") {
      int type = 0;
      in >> type;
      std::string text;
      std::getline(in >> std::ws, text);
      const bool sent = service.Send(
          fake_service::ReplyPacket(type, text::Utf8ToUtf16(text), static_cast<uint32_t>(getpid())));
      std::printf(sent ? "sent\n" : "no client\n");
    } else if (!command.empty()) {
      std::printf("commands: reply <type> <text> | hangup | quit\n");
    }
    std::fflush(stdout);
  }
  service.Stop();
  return 0;
}
