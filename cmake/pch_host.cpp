// The library that owns one of the shared precompiled headers
// (cmake/precompiled_headers.cmake); it holds no code.
namespace fennimar_pch {
void Anchor() {}
}  // namespace fennimar_pch
