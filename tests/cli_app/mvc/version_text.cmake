# The version text built against a configuration of another project version: the text must
# follow it, as the User-Agent does.
function(orsinel_version_text_test)
    set(PROJECT_VERSION 9.8.7)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/other_version)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/build_config.h.in
                   ${folder}/orsinel/build_config.h @ONLY)
    orsinel_test(version_text_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/version_text_test.cpp
                ${PROJECT_SOURCE_DIR}/cli_app/mvc/console_text.cpp
        DEPS console_framework
        LABELS unit)
    target_include_directories(version_text_test BEFORE PRIVATE ${folder})
endfunction()
orsinel_version_text_test()
