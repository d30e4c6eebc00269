# Unit Sqlitedb: the local database wrapper. The shipped schema
# (client/db/schema.sql) is embedded into the library, so that a missing
# database file is created complete.
find_package(SQLite3 REQUIRED)

set(FENNIMAR_SCHEMA_SQL ${PROJECT_SOURCE_DIR}/client/db/schema.sql)
set(FENNIMAR_SCHEMA_CPP ${CMAKE_CURRENT_BINARY_DIR}/SqlitedbSchema.cpp)
add_custom_command(
  OUTPUT ${FENNIMAR_SCHEMA_CPP}
  COMMAND ${CMAKE_COMMAND} -DIN=${FENNIMAR_SCHEMA_SQL} -DOUT=${FENNIMAR_SCHEMA_CPP}
          -P ${PROJECT_SOURCE_DIR}/client/db/EmbedSchema.cmake
  DEPENDS ${FENNIMAR_SCHEMA_SQL} ${PROJECT_SOURCE_DIR}/client/db/EmbedSchema.cmake
  COMMENT "Embedding the local database schema"
  VERBATIM)

add_library(fennimar_sqlitedb STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Sqlitedb.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Sqlitedb.h
  ${FENNIMAR_SCHEMA_CPP})
target_include_directories(fennimar_sqlitedb PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(fennimar_sqlitedb PUBLIC SQLite::SQLite3)
