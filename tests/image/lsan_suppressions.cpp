// Leak checker suppressions for the image tests: DevIL 1.7.8 itself leaks a row buffer when a
// truncated png fails to load and a small table in every iluColoursUsed on a palette image. Leaks
// allocated inside our own code are still reported.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libIL.so\nleak:libILU.so\n";
}
