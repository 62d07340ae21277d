// The X, D-Bus and GL driver libraries that SDL loads into this test keep allocations until the
// process ends (some from modules already unloaded); in a sanitizer build the leak checker would
// count them against the tests. Leaks of our own code are still found by every other test program.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}
