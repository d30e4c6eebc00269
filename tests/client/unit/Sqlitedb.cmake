suite_test(test_sqlitedb
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SqlitedbTest.cpp
  LIBS fennimar_sqlitedb)
