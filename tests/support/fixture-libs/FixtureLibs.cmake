# Small libraries that tests load with dlopen: registration exports with
# chosen results, and a class library. Included by every test area that
# needs them; each target is defined once.
set(_fixture_dir ${CMAKE_CURRENT_LIST_DIR})

if(NOT TARGET fixture_noexport)
  add_library(fixture_noexport MODULE ${_fixture_dir}/noexport.cpp)

  foreach(case ok:0 positive:1 failure:0x80004005)
    string(REPLACE ":" ";" parts ${case})
    list(GET parts 0 name)
    list(GET parts 1 value)
    add_library(fixture_reg_${name} MODULE ${_fixture_dir}/regresult.cpp)
    target_compile_definitions(fixture_reg_${name} PRIVATE FIXTURE_RESULT=${value})
  endforeach()

  # The class library, once with a class of its own and once as the print
  # control's class.
  add_library(fixture_class_adder MODULE ${_fixture_dir}/class_server.cpp)
  target_compile_definitions(fixture_class_adder PRIVATE
    "FIXTURE_CLSID=\"{D1BC0F5A-42DF-4B43-89E7-EC72B9EB23A2}\""
    "FIXTURE_PROGID=\"Fixture.Adder\"")
  add_library(fixture_class_printx MODULE ${_fixture_dir}/class_server.cpp)
  target_compile_definitions(fixture_class_printx PRIVATE
    FIXTURE_CLSID=platform::automation::CLSID_PrintX
    FIXTURE_PROGID=platform::automation::ProgID_PrintX)
  foreach(t fixture_class_adder fixture_class_printx)
    target_link_libraries(${t} PRIVATE platform_automation)
  endforeach()
endif()

# Tells a test executable where the fixture libraries are.
function(use_fixture_libs target)
  add_dependencies(${target} fixture_noexport fixture_reg_ok fixture_reg_positive
    fixture_reg_failure fixture_class_adder fixture_class_printx)
  target_compile_definitions(${target} PRIVATE
    FIXTURE_NOEXPORT="$<TARGET_FILE:fixture_noexport>"
    FIXTURE_REG_OK="$<TARGET_FILE:fixture_reg_ok>"
    FIXTURE_REG_POSITIVE="$<TARGET_FILE:fixture_reg_positive>"
    FIXTURE_REG_FAILURE="$<TARGET_FILE:fixture_reg_failure>"
    FIXTURE_CLASS_ADDER="$<TARGET_FILE:fixture_class_adder>"
    FIXTURE_CLASS_PRINTX="$<TARGET_FILE:fixture_class_printx>")
endfunction()
