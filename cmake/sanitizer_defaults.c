/* Linked into every program of an AddressSanitizer build: its runtime need
   not come first among the libraries, so that the programs run under a
   preloaded library (umockdev's for the emulated cameras, libfaketime's for
   a faked clock) as they do in the other builds. */
const char* __asan_default_options(void) { return "verify_asan_link_order=0"; }
