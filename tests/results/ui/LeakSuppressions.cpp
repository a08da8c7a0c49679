// The font library keeps a cache for the life of the process; the leak checker must not
// count it against the tests.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
