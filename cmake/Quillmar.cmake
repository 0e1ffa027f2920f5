# quillmar_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per module folder; every case becomes a CTest test.
# Tests never touch the user's configuration: each run gets its own registry
# and runtime folders under the build tree.
function(quillmar_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUILLMAR_TEST=1")
endfunction()

# quillmar_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target, built only with -DQUILLMAR_FUZZ=ON and clang. The name
# must start with "fuzz_"; scripts/fuzz runs every such program briefly.
function(quillmar_fuzzer name)
  if(NOT QUILLMAR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzzers)
endfunction()

# Unity builds: each target compiles its sources in batches of a few files
# per translation unit, so the standard, Qt, Boost and GoogleTest headers are
# parsed, and their templates compiled, once a batch instead of once a file.
# Helpers in anonymous namespaces therefore need names of their own within a
# target (or live once, in a header). A change to one file recompiles its
# batch only. -DQUILLMAR_UNITY=OFF compiles file by file, for an edit-compile
# loop on a single file.
option(QUILLMAR_UNITY "Compile each target's sources in batches" ON)
if(QUILLMAR_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # g++ takes a source file included into a batch for a header, and then
  # warns of every class that holds a type from the file's anonymous
  # namespace (a private implementation's members), which is sound here.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

# Links with lld where the compiler driver can use it: it links the test
# programs, each carrying Qt, GoogleTest and full debug information, in about
# half the processor time of the default linker, in plain and sanitizer builds
# alike. -DQUILLMAR_LLD=OFF keeps the default linker.
option(QUILLMAR_LLD "Link with lld when the compiler can use it" ON)
if(QUILLMAR_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QUILLMAR_HAVE_LLD)
  if(QUILLMAR_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
