orsinel_test(upload_plugin_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload_plugin_test.cpp
    DEPS store_plugins store_transport s3_upload_test_support s3_test_peers
    LABELS integration tsan
    TIMEOUT 180
    PROPERTIES RESOURCE_LOCK "store_port;s3_port")
