# The configuration of the suite's build that the plain pass of scripts/test
# builds and tests, and that the demos build in build/ (sourced by
# scripts/test, scripts/demo, scripts/demo-messenger, scripts/preview-screens):
# clang, line tables only, and the suite's own code compiled without
# precompiled headers, so that a source that does not include what it uses
# fails in CI as it does for anybody who builds the suite. The test programs
# keep theirs (FENNIMAR_TEST_PCH): they are not the deliverables.
SUITE_BUILD_OPTIONS=(-G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DFENNIMAR_PCH=OFF)

# Configures the build folder so unless it is so already (a folder configured
# otherwise is configured again: its cache goes, what else it holds stays).
configure_suite_build() {  # build folder
  local build=$1 mark="$1/.suite-build"
  if [ -f "$build/build.ninja" ] && [ "$(cat "$mark" 2>/dev/null)" = "${SUITE_BUILD_OPTIONS[*]}" ]; then
    return 0
  fi
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  cmake -S . -B "$build" "${SUITE_BUILD_OPTIONS[@]}" >/dev/null
  printf '%s' "${SUITE_BUILD_OPTIONS[*]}" >"$mark"
}
