// Loading the program's modules: the table of a module of this build, and a
// clear refusal of anything else.

#include "platform/modload/modload.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace {

// Must match the module's table layout: a version, then one function pointer.
struct TestTable {
  int version;
  int (*answer)();
};

// Loads file (or builtPath) and looks up the symbol vesk_test_module with the expected table
// version; on refusal it returns nullptr and puts the reason into error.
const TestTable* Open(const char* file, const std::string& builtPath, int version,
                      std::string* error) {
  return modload::Open<TestTable>(file, builtPath.c_str(), "vesk_test_module", version, error);
}

TEST(ModuleLoader, GivesTheTableOfAModuleOfThisBuildFromWhereItWasBuilt) {
  std::string error;
  const TestTable* table = Open("libvesk_test_module.so", VESK_TEST_MODULE, 7, &error);
  ASSERT_NE(table, nullptr) << error;
  EXPECT_EQ(table->answer(), 42);
}

TEST(ModuleLoader, RefusesWhatIsNotAModuleOfThisBuild) {
  vesk_test::TempDir dir;
  const std::string notElf = dir.file("libvesk_junk.so");
  vesk_test::WriteFile(notElf, "not a shared object");
  const std::string relative =
      std::filesystem::relative(VESK_TEST_MODULE, std::filesystem::current_path()).string();
  struct Case {
    const char* what;
    std::string path;
    int version;
    const char* error;
  } cases[] = {
      {"another table version", VESK_TEST_MODULE, 8, "not a module of this build"},
      {"no such file", dir.file("libvesk_none.so"), 7, "not found"},
      {"a relative path, which the library path would resolve", relative, 7, "not found"},
      {"a file that is no shared object", notElf, 7, "libvesk_junk.so"},
  };
  for (const Case& c : cases) {
    std::string error;
    // Every case asks for the non-existent libvesk_none.so, so only c.path could succeed; a
    // relative path is refused with "not found" rather than being searched for along the library
    // path.
    EXPECT_EQ(Open("libvesk_none.so", c.path, c.version, &error), nullptr) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
