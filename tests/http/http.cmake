orsinel_test(http_host_and_port_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_and_port_test.cpp
    DEPS http
    LABELS unit)

orsinel_test(http_silence_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/silence_test.cpp
    DEPS http fake_store Threads::Threads
    LABELS integration)

# Each test runs on a link of its own (tests/peers/shaped_link), fast: the drops, not the rate,
# take its time, and the sanitizers run it too. COST: see tests/s3/shaped_link.cmake.
orsinel_test(http_link_watch_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_watch_test.cpp
    DEPS http shaped_link_peer Threads::Threads
    LABELS integration
    TIMEOUT 300
    PROPERTIES COST 40)

orsinel_test(http_connection_socket_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_socket_test.cpp
    DEPS http Threads::Threads
    LABELS integration)

# With name servers of its own (tests/peers/shaped_link/with_name_server.sh).
orsinel_test(http_name_lookup_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/name_lookup_test.cpp
    DEPS http shaped_link_peer Threads::Threads
    LABELS integration
    TIMEOUT 180)
