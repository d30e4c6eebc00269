if(TARGET fennimar_commands)
  include(${PROJECT_SOURCE_DIR}/tests/support/fixture-libs/FixtureLibs.cmake)
  suite_test(test_commands
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_commands.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_dochandler.cpp
            ${CMAKE_CURRENT_LIST_DIR}/test_comserver.cpp
    LIBS fennimar_commands)
  use_fixture_libs(test_commands)
endif()
