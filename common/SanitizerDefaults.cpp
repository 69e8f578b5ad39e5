// Read by ThreadSanitizer when a program starts; builds without it never call this. Linked into
// every test program and into preupdate, so that each race report that is not ours is named
// once, here. Each entry names a library (or a C library function), never one of our tests or
// functions: a race in our own code still fails the run (tests/common/SanitizerDefaultsTest).
//
// - The HTTP server library (test servers, `preupdate serve` and the demo) is built without the
//   thread checker, so the checker cannot see how it hands data from one of its threads to
//   another (lazily made statics), and reports races inside it. Nothing of the launcher runs on
//   those threads.
// - The C library guards its time-zone state with an internal lock that the checker cannot
//   see, and the zip reader reaches that state through mktime on every extraction job thread.
// - Mesa's software GL driver (llvmpipe, loaded as swrast_dri.so by SDL's accelerated renderer
//   under Xvfb) is built without the thread checker: it starts one rendering thread per core and
//   tears their locks down while they still hold them as the checker sees it. Its races show on
//   a two-core machine, not on a larger one. The window tests keep the accelerated renderer, the
//   one players' desktops use, so the driver is named here instead of switching renderer.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libcpp-httplib.so\n"
           "race:tzset_internal\n"
           "race:swrast_dri.so\n";
}
