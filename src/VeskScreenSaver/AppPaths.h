#pragma once
// The product's data folder under the user's application-data root.

#include <string>

// "<application data>/砚舟壁纸/VOROZUZ/", created (private to the user) on
// first use. Empty when the application-data root cannot be found.
std::string appDataDir();

// The same, for an explicit root (tests, and the logger's own set-up).
std::string appDataDirUnder(const std::string& root);
