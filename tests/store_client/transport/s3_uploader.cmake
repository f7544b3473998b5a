# Helpers of the upload tests: the fake store on the build's store port and the main-loop pump.
add_library(s3_upload_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/s3_test_support.cpp)
target_link_libraries(s3_upload_test_support PUBLIC fake_store store_profile
                      brinde_controller console_framework orsinel_build_config)

orsinel_test(s3_transfer_uploader_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/s3_transfer_uploader_test.cpp
    DEPS store_transport s3_upload_test_support
    LABELS integration tsan
    PROPERTIES RESOURCE_LOCK store_port)
