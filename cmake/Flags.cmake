# Compiler and linker flags of the builds: warnings, sanitizers, fuzzing
# instrumentation. Included once, from the top CMakeLists.txt, before any target.

if(MSVC)
  add_compile_options(/W4)
  if(QUARVEL_WERROR)
    add_compile_options(/WX)
  endif()
else()
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
  if(QUARVEL_WERROR)
    add_compile_options(-Werror)
  endif()
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # At -O3, GCC 12 warns of overlapping copies inside libstdc++'s string
  # concatenation ("x" + std::string) that cannot happen (its bug 105651);
  # only the Release build inlines that far.
  add_compile_options($<$<CONFIG:Release>:-Wno-restrict>)
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The float formatter's tables are computed at compile time in wide
  # arithmetic; this is GCC's default allowance for constant evaluation.
  add_compile_options(-fconstexpr-steps=33554432)
endif()

if(QUARVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

option(QUARVEL_TSAN "Build with ThreadSanitizer (the threaded tests carry the label threads)" OFF)
if(QUARVEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(QUARVEL_FUZZ)
  # Instrument every library for coverage-guided fuzzing; the fuzz targets
  # themselves link libFuzzer (fuzz/CMakeLists.txt).
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUARVEL_DEFLATE_PORTABLE)
  # The encoder's plain code path alone, without the SSE2 one (the tests run
  # both paths where both are built).
  add_compile_definitions(QUARVEL_DEFLATE_PORTABLE)
endif()

if(WIN32)
  # The plug-in and its tools must run on a bare Windows: no runtime DLL beside the system's.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
endif()
