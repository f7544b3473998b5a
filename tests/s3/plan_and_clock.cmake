orsinel_test(s3_plan_and_clock_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/part_plan_test.cpp ${CMAKE_CURRENT_LIST_DIR}/clock_skew_test.cpp
    DEPS s3
    LABELS unit)
