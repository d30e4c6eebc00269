# The build a user makes of the deliverables (sourced by scripts/demo,
# scripts/demo-messenger, scripts/preview-screens and scripts/test): Debian's
# own compiler g++ without precompiled headers, so that a source that does not
# include what it uses fails here as it would for anybody who builds the
# suite; scripts/test builds the demos' targets so in its plain pass, and the
# demos build exactly that configuration.

# The demos' programs and their stand-in servers.
FENNIMAR_DEMO_TARGETS=(Fennimar Wendrel Ferrix fennimar_db fennimar_html invoicing-server
  time-server update-server fennimar-test-cupsd Pellarin)
MESSENGER_DEMO_TARGETS=(VostryHost Vostry Glaverin Ostrel tax-service send-notice)

USER_BUILD_OPTIONS=(-G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DFENNIMAR_PCH=OFF)

# Configures the build folder as above unless it is so already (a folder made
# otherwise is configured again: its cache goes, what else it holds stays).
configure_user_build() {  # build folder
  local build=$1 mark="$1/.user-build"
  if [ -f "$build/build.ninja" ] && [ "$(cat "$mark" 2>/dev/null)" = "${USER_BUILD_OPTIONS[*]}" ]; then
    return 0
  fi
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  cmake -S . -B "$build" "${USER_BUILD_OPTIONS[@]}" >/dev/null
  printf '%s' "${USER_BUILD_OPTIONS[*]}" >"$mark"
}
