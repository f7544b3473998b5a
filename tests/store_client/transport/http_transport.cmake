orsinel_test(base_http_client_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_http_client_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/http_client_for_thread_pool_test.cpp
    DEPS store_transport fake_store
    LABELS integration)
orsinel_test(thread_pool_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_pool_test.cpp
    DEPS store_transport
    LABELS unit tsan)
# A minute's wait: a target of its own, so that it runs beside the others.
orsinel_test(store_answer_bound_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_answer_bound_test.cpp
    DEPS store_transport fake_store
    LABELS integration
    PROPERTIES COST 60)
