// A DLL that the build puts where Wine does not look for it (see CMakeLists.txt).
extern "C" __declspec(dllexport) int velornAbsentAnswer() {
  return 42;
}
