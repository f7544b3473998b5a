# Real signed packages, built with the Debian Android tools before the tests that need them.
add_test(NAME apk_fixtures_build
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../peers/apk/make_apks.sh ${PROJECT_BINARY_DIR}/apk_fixtures)
set_tests_properties(apk_fixtures_build PROPERTIES FIXTURES_SETUP apk_fixtures LABELS integration)

orsinel_test(file_facts_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_facts_test.cpp
    DEPS file_facts platform test_support
    LABELS integration)
orsinel_test(build_inspection_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/build_inspection_test.cpp
    DEPS build_inspection test_support
    LABELS unit)
orsinel_test(apk_info_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/apk_info_test.cpp
    DEPS build_inspection store_profile test_support
    LABELS integration
    PROPERTIES FIXTURES_REQUIRED apk_fixtures)
orsinel_test(tool_output_search_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_output_search_test.cpp
    DEPS build_inspection
    LABELS unit)
# GCC 12 reports a false maybe-uninitialized inside <regex> when building with the sanitizers.
target_compile_options(tool_output_search_test PRIVATE -Wno-maybe-uninitialized)
