orsinel_test(base_http_client_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_http_client_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/http_client_for_thread_pool_test.cpp
    DEPS store_transport fake_store
    LABELS integration)
orsinel_test(thread_pool_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_pool_test.cpp
    DEPS store_transport
    LABELS unit tsan)
# The PUT's chunk lines on a slow link: the test shapes the loopback of a network namespace of
# its own, so it holds no port lock and slows no other test. It waits for the link, not the CPU:
# label shaped keeps it out of the sanitizer runs.
orsinel_test(put_shaped_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/put_shaped_link_test.cpp
    DEPS store_transport fake_store shaped_link_peer
    LABELS integration shaped
    TIMEOUT 300
    PROPERTIES COST 40)
# A minute's wait: a target of its own, so that it runs beside the others.
orsinel_test(store_answer_bound_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_answer_bound_test.cpp
    DEPS store_transport fake_store
    LABELS integration
    PROPERTIES COST 60)
