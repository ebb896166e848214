// A stand-in module for the loader's error paths: it exports one function, named by
// FIXTURE_EXPORT at build time.
extern "C" __declspec(dllexport) int FIXTURE_EXPORT() {
  return 0;
}
