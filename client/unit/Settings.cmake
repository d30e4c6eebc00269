# Settings and session state: units Printparams and Globle.
add_library(fennimar_printparams STATIC ${CMAKE_CURRENT_LIST_DIR}/Printparams.cpp)
target_include_directories(fennimar_printparams PUBLIC ${PROJECT_SOURCE_DIR})

if(TARGET platform_registry)
  add_library(fennimar_globle STATIC ${CMAKE_CURRENT_LIST_DIR}/Globle.cpp)
  target_include_directories(fennimar_globle PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(fennimar_globle PUBLIC platform_registry)
endif()
