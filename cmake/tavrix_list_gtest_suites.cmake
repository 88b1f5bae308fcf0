# Writes the full names of a GoogleTest program's tests, one per line ("Suite.Test"), for
# TavrixGTestSuites.cmake. Run with -DPROGRAM=<test program> -DOUTPUT=<list file>.
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Could not list the tests of ${PROGRAM} (${status}):\n${errors}")
endif()
# Suites start in the first column and end with '.'; their tests follow, indented, each perhaps
# with a comment on its parameter. Nothing here needs list semantics, so ';' never appears.
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.[ ]*(#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ #]+)" AND NOT suite STREQUAL "")
    string(APPEND names "${suite}.${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(names STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} listed no test")
endif()
file(WRITE "${OUTPUT}.part" "${names}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
