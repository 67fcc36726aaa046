// The catalogue's strategy and the font library's caches live to the end of
// the process by design: leaks are not what the sanitizer build looks for.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
