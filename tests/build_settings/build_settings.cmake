add_test(NAME build_settings_checked_at_configure
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/build_settings_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(build_settings_checked_at_configure PROPERTIES LABELS "integration;heavy" TIMEOUT 300)
