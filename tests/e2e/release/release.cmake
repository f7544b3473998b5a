# The release configuration end to end: a second build of just orsinel with the release form
# of the settings (Amazon S3's own endpoints, the store on a plain host name and port 443, the
# full pause between PUT chunks), driven by a test that runs in namespaces of its own, where a
# private /etc/hosts leads those names to peers on loopback. Sanitizer trees leave it out: it
# proves the release build, which they do not make.
if(ORSINEL_SANITIZE STREQUAL "")
    set(release_store_host "api.store.test")
    set(release_dir ${PROJECT_BINARY_DIR}/release-orsinel)
    set(release_settings_file ${PROJECT_BINARY_DIR}/release-orsinel-settings.cmake)
    # The secrets stay those of this build: its fake store and profile helpers check them.
    set(release_settings "")
    foreach(setting ORSINEL_TOOL_DIR ORSINEL_LOGIN_SALT ORSINEL_PREHASH_SUFFIX
                    ORSINEL_CLIENT_SECRET ORSINEL_PROFILE_KEY ORSINEL_PROFILE_IV)
        string(APPEND release_settings "set(${setting} [==[${${setting}}]==] CACHE STRING \"\" FORCE)\n")
    endforeach()
    string(APPEND release_settings
        "set(ORSINEL_STORE_HOST [==[${release_store_host}]==] CACHE STRING \"\" FORCE)\n"
        "set(ORSINEL_S3_ENDPOINT \"\" CACHE STRING \"\" FORCE)\n"
        "set(ORSINEL_PUT_CHUNK_PAUSE_MS 2000 CACHE STRING \"\" FORCE)\n"
        "set(ORSINEL_WERROR ${ORSINEL_WERROR} CACHE BOOL \"\" FORCE)\n"
        "set(ORSINEL_TESTS OFF CACHE BOOL \"\" FORCE)\n"
        "set(ORSINEL_BENCH OFF CACHE BOOL \"\" FORCE)\n"
        "set(CMAKE_BUILD_TYPE Release CACHE STRING \"\" FORCE)\n"
        "set(CMAKE_C_COMPILER [==[${CMAKE_C_COMPILER}]==] CACHE FILEPATH \"\")\n"
        "set(CMAKE_CXX_COMPILER [==[${CMAKE_CXX_COMPILER}]==] CACHE FILEPATH \"\")\n")
    # Rewritten only when a value changes, so the release build is configured again only then.
    set(written_settings "")
    if(EXISTS ${release_settings_file})
        file(READ ${release_settings_file} written_settings)
    endif()
    if(NOT written_settings STREQUAL release_settings)
        file(WRITE ${release_settings_file} "${release_settings}")
    endif()

    set(release_configured ${release_dir}/configured.stamp)
    add_custom_command(OUTPUT ${release_configured}
        COMMAND ${CMAKE_COMMAND} -C ${release_settings_file} -S ${PROJECT_SOURCE_DIR}
                -B ${release_dir} -G ${CMAKE_GENERATOR}
        COMMAND ${CMAKE_COMMAND} -E touch ${release_configured}
        DEPENDS ${release_settings_file}
        COMMENT "Configuring orsinel with the release settings in ${release_dir}"
        VERBATIM)
    # Its own build system knows when the sources changed.
    add_custom_target(orsinel_release ALL
        COMMAND ${CMAKE_COMMAND} --build ${release_dir} --target orsinel
        DEPENDS ${release_configured}
        BYPRODUCTS ${release_dir}/cli_app/entry/orsinel
        COMMENT "Building orsinel with the release settings"
        USES_TERMINAL
        VERBATIM)

    add_executable(release_e2e_test ${CMAKE_CURRENT_LIST_DIR}/release_e2e_test.cpp
                                    ${PROJECT_SOURCE_DIR}/tests/e2e/e2e_store.cpp
                                    ${PROJECT_SOURCE_DIR}/tests/peers/s3/ceph_peer.cpp)
    target_link_libraries(release_e2e_test PRIVATE e2e_support fake_store s3 s3_test_peers
        store_profile orsinel_build_config GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(release_e2e_test PRIVATE
        ORSINEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        ORSINEL_BINARY_DIR="${PROJECT_BINARY_DIR}"
        ORSINEL_RELEASE_EXECUTABLE="${release_dir}/cli_app/entry/orsinel"
        ORSINEL_RELEASE_STORE_HOST="${release_store_host}")
    add_dependencies(release_e2e_test orsinel_release)
    add_test(NAME release_e2e_test
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/private_hosts.sh $<TARGET_FILE:release_e2e_test>)
    set_tests_properties(release_e2e_test PROPERTIES LABELS "e2e;release;ceph;heavy" TIMEOUT 900)
endif()
