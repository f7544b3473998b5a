# End-to-end tests: the real orsinel executable of this build, each run in its own HOME and XDG
# folders, against the fake store on the build's store port and s3rver on the build's endpoint.
add_library(e2e_support STATIC ${CMAKE_CURRENT_LIST_DIR}/orsinel_process.cpp)
target_include_directories(e2e_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(e2e_support PUBLIC test_support)
target_compile_definitions(e2e_support PRIVATE ORSINEL_BINARY_DIR="${PROJECT_BINARY_DIR}")

orsinel_test(e2e_command_line_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_e2e_test.cpp
    DEPS e2e_support fake_store
    LABELS e2e)
add_dependencies(e2e_command_line_test orsinel)

orsinel_test(e2e_login_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/e2e_store.cpp
    DEPS e2e_support fake_store s3_test_peers store_profile orsinel_build_config
    LABELS e2e
    PROPERTIES RESOURCE_LOCK store_port)
add_dependencies(e2e_login_test orsinel)

orsinel_test(e2e_upload_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/e2e_store.cpp
    DEPS e2e_support fake_store s3_test_peers store_profile orsinel_build_config
    LABELS e2e
    TIMEOUT 600
    PROPERTIES RESOURCE_LOCK "store_port;s3_port" FIXTURES_REQUIRED apk_fixtures)
add_dependencies(e2e_upload_test orsinel)

orsinel_test(e2e_console_watch_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_watch_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e_store.cpp
    DEPS e2e_support fake_store s3_test_peers store_profile orsinel_build_config
    LABELS e2e
    TIMEOUT 600
    PROPERTIES RESOURCE_LOCK "store_port;s3_port")
add_dependencies(e2e_console_watch_test orsinel)

# S3 servers that never answer, refuse connections or refuse the first key, at the build's S3
# endpoint: the run still ends, and in bounded time.
orsinel_test(e2e_s3_fault_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/s3_fault_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/e2e_store.cpp
    DEPS e2e_support fake_store s3_test_peers store_profile orsinel_build_config
    LABELS e2e
    TIMEOUT 400
    PROPERTIES RESOURCE_LOCK "store_port;s3_port")
add_dependencies(e2e_s3_fault_test orsinel)

# The build file: only a regular file with a UTF-8 name is taken, and an upload never passes
# for other bytes than it described, whatever happens to the file meanwhile.
orsinel_test(e2e_build_file_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/build_file_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/e2e_store.cpp
    DEPS e2e_support fake_store s3_test_peers store_profile orsinel_build_config
    LABELS e2e
    TIMEOUT 600
    PROPERTIES RESOURCE_LOCK "store_port;s3_port")
add_dependencies(e2e_build_file_test orsinel)
