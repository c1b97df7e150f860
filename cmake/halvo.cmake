# Helpers shared by every folder of the host.

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

# halvo_library(<name> <sources...>): static library halvo_<name> whose
# includes are written from src/.
function(halvo_library name)
  add_library(halvo_${name} STATIC ${ARGN})
  target_include_directories(halvo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# halvo_test(<name> SOURCES ... LIBS ...): a GoogleTest executable run by CTest.
function(halvo_test name)
  if(NOT HALVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
