# One ctest entry per GoogleTest suite: the suite's tests run in one process.
#
# Under the sanitizers a test process costs most of a second before its first test (registering
# globals, the leak scan at exit), more than most tests take, so one process per test spent a large
# share of the test run starting processes. The tests of a suite share a process as they do when a
# program runs whole. Suites named in PER_TEST hold long tests: those keep an entry per test, so
# that they spread over the cores, and start first.
#
# tavrix_add_gtest_suites(<target> [TIMEOUT <s>] [PER_TEST <suite>...] [EXCLUDE <suite>...]
#                         [ENVIRONMENT <VAR=value>...] [LABELS <label>...])
#
# The tests are listed after each build (the program runs with --gtest_list_tests); ctest reads the
# list when it starts. A cross build lists its tests through GoogleTest's own discovery when ctest
# starts, one entry per test, so the build never starts Wine.

set(TAVRIX_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tavrix_list_gtest_suites.cmake)

function(tavrix_add_gtest_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "PER_TEST;EXCLUDE;ENVIRONMENT;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(filter "")
    if(ARG_EXCLUDE)
      list(TRANSFORM ARG_EXCLUDE APPEND ".*" OUTPUT_VARIABLE excluded)
      list(JOIN excluded ":" excluded)
      set(filter TEST_FILTER "-${excluded}")
    endif()
    set(labels "")
    if(ARG_LABELS)
      set(labels LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST ${filter}
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}" ${labels})
    return()
  endif()

  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DOUTPUT=${list_file}
      -P ${TAVRIX_GTEST_SUITES_SCRIPT}
    BYPRODUCTS ${list_file}
    COMMENT "Listing the tests of ${target}"
    VERBATIM)

  # Written now with the options baked in; it reads the list the last build wrote.
  string(REPLACE ";" "|" per_test "${ARG_PER_TEST}")
  string(REPLACE ";" "|" excluded "${ARG_EXCLUDE}")
  file(GENERATE OUTPUT ${include_file} CONTENT "\
cmake_policy(VERSION 3.25)
set(program [==[$<TARGET_FILE:${target}>]==])
set(list_file [==[${list_file}]==])
if(NOT EXISTS \"\${list_file}\")
  add_test(${target}_NOT_BUILT \"${target}_NOT_BUILT\")
  return()
endif()
file(STRINGS \"\${list_file}\" tavrix_lines)
foreach(tavrix_line IN LISTS tavrix_lines)
  string(REGEX REPLACE \"^([^.]+)\\\\..*$\" \"\\\\1\" tavrix_suite \"\${tavrix_line}\")
  if(NOT \"${excluded}\" STREQUAL \"\" AND tavrix_suite MATCHES \"^(${excluded})$\")
    continue()
  endif()
  if(NOT \"${per_test}\" STREQUAL \"\" AND tavrix_suite MATCHES \"^(${per_test})$\")
    set(tavrix_name \"\${tavrix_line}\")
    set(tavrix_cost 1000)
  elseif(tavrix_suite IN_LIST tavrix_done)
    continue()
  else()
    list(APPEND tavrix_done \"\${tavrix_suite}\")
    set(tavrix_name \"\${tavrix_suite}.*\")
    set(tavrix_cost 0)
  endif()
  add_test(\"\${tavrix_name}\" \"\${program}\" \"--gtest_filter=\${tavrix_name}\")
  set_tests_properties(\"\${tavrix_name}\" PROPERTIES TIMEOUT ${ARG_TIMEOUT} COST \${tavrix_cost}
    ENVIRONMENT \"${ARG_ENVIRONMENT}\" LABELS \"${ARG_LABELS}\")
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
