# Settings and session state.
suite_test(test_printparams
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_printparams.cpp
  LIBS fennimar_printparams)

if(TARGET fennimar_globle)
  suite_test(test_globle
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_globle.cpp
    LIBS fennimar_globle)
endif()
