orsinel_test(base_http_client_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_http_client_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/http_client_for_thread_pool_test.cpp
    DEPS store_transport fake_store
    LABELS integration)
orsinel_test(thread_pool_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_pool_test.cpp
    DEPS store_transport
    LABELS unit tsan)
