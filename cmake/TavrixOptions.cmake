option(TAVRIX_BUILD_TESTS "Build the test programs" ON)
option(TAVRIX_BUILD_BENCHMARKS "Build the Google Benchmark programs" ON)
option(TAVRIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TAVRIX_SANITIZE_THREAD "Build with ThreadSanitizer (engine tests; not with TAVRIX_SANITIZE)" OFF)
option(TAVRIX_BASELINE_X86_64 "Target baseline x86-64 instead of x86-64-v3" OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# Same instruction set in tests and releases so tests run the code that ships; no contraction
# and no fast-math so scalar and vector paths agree and the specified approximations stay exact.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  if(TAVRIX_BASELINE_X86_64)
    add_compile_options(-march=x86-64)
  else()
    add_compile_options(-march=x86-64-v3)
  endif()
endif()
add_compile_options(-ffp-contract=off -fno-fast-math)
set(CMAKE_CXX_FLAGS_RELEASE "-O3 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g")

if(TAVRIX_SANITIZE)
  # Line tables are all a sanitizer report needs, and they compile far faster than full debug info.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Every test suite runs in a process of its own, and a position-independent program spends a
  # quarter of a second at each start applying its millions of relocations; a fixed-address one
  # applies none.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  add_compile_definitions(TAVRIX_TEST_BUILD=1)
endif()

if(TAVRIX_SANITIZE_THREAD)
  if(TAVRIX_SANITIZE)
    message(FATAL_ERROR "TAVRIX_SANITIZE_THREAD and TAVRIX_SANITIZE cannot be combined")
  endif()
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(TAVRIX_TEST_BUILD=1)
endif()

# lld links the large test programs several times faster than the default linker (a sanitizer
# test program: 14 s of processor time against 5 s).
if(NOT CMAKE_CROSSCOMPILING AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  find_program(TAVRIX_LLD ld.lld)
  if(TAVRIX_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
