# (Named to come after Commands, Settings and Sqlitedb: it extends their libraries.)
# The offline login, the login file and the taxpayer data download: command
# implementations of the page command object, and the month-to-date roll-over
# of unit Printparams.
find_package(OpenSSL REQUIRED)

target_sources(fennimar_printparams PRIVATE ${CMAKE_CURRENT_LIST_DIR}/MonthRollover.cpp)
target_link_libraries(fennimar_printparams PUBLIC fennimar_sqlitedb)

if(TARGET fennimar_commands)
  target_sources(fennimar_commands PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Md5code.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoginFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OfflineLogin.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TaxpayerDownload.cpp)
  target_link_libraries(fennimar_commands PUBLIC
    fennimar_printparams fennimar_globle fennimar_sqlitedb
    platform_text platform_xml platform_http platform_ui platform_process OpenSSL::Crypto)
endif()
