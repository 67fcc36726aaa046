#pragma once
// The HTTP module, libvesk_http.so: the client on libcurl, loaded by
// CreateInstance (ihttp.cpp) when the first client is made. libcurl brings
// thirty-odd libraries with it (TLS, Kerberos, LDAP, SSH, compression...),
// whose loading would be a good part of the program's start-up, while the
// first request is made only after the windows are up.
//
// The module gives one C function, kModuleEntry, that returns its table; the
// table changes with kModuleVersion.

#include "platform/ihttp/ihttp.h"

namespace ihttp {

struct ModuleTable {
  int version;
  IHttp* (*create)();  // a new client; the caller releases it
};

constexpr int kModuleVersion = 1;
constexpr const char* kModuleFile = "libvesk_http.so";
constexpr const char* kModuleEntry = "vesk_http_module";

// The client itself (client.cpp).
IHttp* NewClient();

}  // namespace ihttp
