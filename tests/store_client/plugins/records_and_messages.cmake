orsinel_test(records_and_messages_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_and_messages_test.cpp
    DEPS store_records platform test_support
    LABELS integration)
