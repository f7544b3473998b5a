orsinel_test(http_host_and_port_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_and_port_test.cpp
    DEPS http
    LABELS unit)
