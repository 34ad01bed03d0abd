// Fontconfig keeps its configuration and caches until exit on purpose; the
// leak checker is told so for the suites that draw text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
