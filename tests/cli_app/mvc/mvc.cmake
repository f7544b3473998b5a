orsinel_test(cli_mvc_view_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_view_test.cpp
    DEPS cli_mvc test_support
    LABELS unit)

orsinel_test(cli_mvc_models_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_models_test.cpp
    DEPS cli_mvc store_transport fake_store store_profile
    LABELS integration
    PROPERTIES FIXTURES_REQUIRED apk_fixtures)
