// Leak-checker suppressions built into the OpenGL test programs: Mesa's driver is unloaded before the
// leak check runs, so its own allocations show up with stacks ending in the sanitizer runtimes.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libubsan\n"
           "leak:swrast_dri\n"
           "leak:libgallium\n"
           "leak:libLLVM\n"
           "leak:libEGL_mesa\n";
}
