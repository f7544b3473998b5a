orsinel_test(s3_local_path_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/s3_local_path_test.cpp
    DEPS platform)
