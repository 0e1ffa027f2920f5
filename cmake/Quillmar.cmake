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
