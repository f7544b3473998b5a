orsinel_test(s3_endpoint_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/endpoint_test.cpp
    DEPS s3
    LABELS unit)
