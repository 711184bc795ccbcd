// Fontconfig, which Qt's font database loads, keeps its configuration for
// the whole process and never frees it; that is not our leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
