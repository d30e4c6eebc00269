// A library whose DllRegisterServer answers FIXTURE_RESULT and registers
// nothing.
#include <cstdint>

extern "C" int32_t DllRegisterServer() { return static_cast<int32_t>(FIXTURE_RESULT); }
