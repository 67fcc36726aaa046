// Stands in for the upload program: writes the arguments it was started with
// to the file named by VESK_UPLOAD_RECORD, as "<count>\n" then each argument
// followed by a NUL byte. The file appears whole (written, then renamed).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("VESK_UPLOAD_RECORD");
  if (!record) return 2;
  std::string text = std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) {
    text += argv[i];
    text += '\0';
  }
  const std::string tmp = std::string(record) + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return 3;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) return 4;
  return std::rename(tmp.c_str(), record) == 0 ? 0 : 5;
}
