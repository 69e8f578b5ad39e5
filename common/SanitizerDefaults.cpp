// Read by ThreadSanitizer when a program starts; builds without it never call this. Linked into
// every test program and into preupdate, so that each race report that is not ours is named
// once, here.
//
// - The HTTP server library (test servers, `preupdate serve` and the demo) is built without the
//   thread checker, so the checker cannot see how it hands data from one of its threads to
//   another (lazily made statics), and reports races inside it. Nothing of the launcher runs on
//   those threads.
// - The C library guards its time-zone state with an internal lock that the checker cannot
//   see, and the zip reader reaches that state through mktime on every extraction job thread.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libcpp-httplib.so\n"
           "race:tzset_internal\n";
}
