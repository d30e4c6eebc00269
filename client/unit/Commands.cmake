# The page command object and its dispatcher, the browser host handler, and
# the print control's registration.
if(TARGET platform_registry)
  add_library(fennimar_commands STATIC
    ${CMAKE_CURRENT_LIST_DIR}/MyCommandHandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DocHostUIHandlerImpl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainWindowApi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MyDocHandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ComServer.cpp)
  target_include_directories(fennimar_commands PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(fennimar_commands PUBLIC platform_automation platform_registry)
endif()
