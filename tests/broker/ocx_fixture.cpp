// An empty shared object built under the module's file name, so that a test
// can load "VX410.ocx" and register the broker for it.
extern "C" __attribute__((visibility("default"))) int VX410FixtureMarker() { return 1; }
