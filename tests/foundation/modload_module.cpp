// A module for the loader's tests: its table is a version and one call.

struct TestTable {
  int version;
  int (*answer)();
};

extern "C" __attribute__((visibility("default"))) const TestTable* vesk_test_module() {
  static const TestTable table = {7, [] { return 42; }};
  return &table;
}
