orsinel_test(http_host_and_port_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_and_port_test.cpp
    DEPS http
    LABELS unit)

orsinel_test(http_silence_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/silence_test.cpp
    DEPS http fake_store Threads::Threads
    LABELS integration)
