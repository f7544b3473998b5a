orsinel_test(s3_transfer_uploader_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/s3_transfer_uploader_test.cpp
    DEPS store_transport s3_upload_test_support
    LABELS integration tsan
    PROPERTIES RESOURCE_LOCK store_port)
