orsinel_test(file_facts_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_facts_test.cpp
    DEPS file_facts)
