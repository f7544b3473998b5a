orsinel_test(s3_executor_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pooled_executor_test.cpp
    DEPS s3
    LABELS unit tsan)
