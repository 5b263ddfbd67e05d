# Helpers shared by the subsystem folders.

# quarvel_library(NAME SOURCES... [DEPS libs...])
# A static library whose headers are included as "subsystem/header.h".
function(quarvel_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(Q_DEPS)
    target_link_libraries(${name} PUBLIC ${Q_DEPS})
  endif()
endfunction()

# quarvel_test(NAME SOURCES... [DEPS libs...] [LABELS labels...])
# A GoogleTest executable registered with CTest as one test.
function(quarvel_test name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    QUARVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUARVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QUARVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUARVEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(Q_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${Q_LABELS}")
  endif()
endfunction()
