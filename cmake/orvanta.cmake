# Warnings for the project's own code.
function(orvanta_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# The system's own code: no exceptions, no RTTI.
function(orvanta_system_code target)
  orvanta_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()

# A GoogleTest executable registered with CTest.
function(orvanta_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Tests that run system code get the allocation router.
  if("system_test_support" IN_LIST T_LIBS)
    orvanta_host_heap_router(${name})
  endif()
  orvanta_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Executables that host the system get the allocation router (not in sanitizer builds, where the
# system allocates from the host allocator).
function(orvanta_host_heap_router target)
  if(NOT ORVANTA_HOST_HEAP)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:sim_heap>)
  endif()
endfunction()
