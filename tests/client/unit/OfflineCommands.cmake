# The offline login, the login file, the taxpayer data download and the
# password digest. TZ fixes the local month boundaries the roll-over tests use.
if(TARGET fennimar_commands AND TARGET sim_invoicing)
  suite_test(test_offline
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_offline_md5.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_offline_loginfile.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_offline_login.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_offline_download.cpp
    LIBS fennimar_commands sim_invoicing
    ENV "TZ=Asia/Shanghai")
  target_compile_definitions(test_offline PRIVATE
    SIM_INVOICING_DATA="${PROJECT_SOURCE_DIR}/sim/invoicing-server/data/sample.json")
endif()

# The local login page in the real browser engine.
if(TARGET fennimar_app)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  suite_test(test_offline_login_page
    SOURCES ${PROJECT_SOURCE_DIR}/tests/client/app/test_offline_login_page.cpp
            ${PROJECT_SOURCE_DIR}/tests/client/app/app_test_main.cpp
    LIBS fennimar_app Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")
  target_compile_definitions(test_offline_login_page PRIVATE FENNIMAR_DIR="${FENNIMAR_DIR}")
  add_dependencies(test_offline_login_page fennimar_html)
endif()
