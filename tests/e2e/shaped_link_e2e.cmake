# Uploads by the real executable over a slow, lossy link: each test shapes the loopback of a
# network namespace of its own, so it holds no port lock and slows no other test. They wait for
# the link, not the CPU: label shaped keeps them out of the sanitizer runs. COST is about their
# seconds: CTest starts the costliest first (see tests/s3/shaped_link.cmake).
orsinel_test(e2e_shaped_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaped_link_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e_store.cpp
    DEPS e2e_support fake_store s3_test_peers store_profile orsinel_build_config shaped_link_peer
    LABELS e2e shaped
    TIMEOUT 600
    PROPERTIES COST 280)
add_dependencies(e2e_shaped_link_test orsinel)

# Store answers that trickle, each case in a network namespace of its own on the build's store
# port, side by side: a minute's wait each, but no more in all.
orsinel_test(e2e_store_trickle_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_trickle_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e_store.cpp
    DEPS e2e_support fake_store s3_test_peers store_profile orsinel_build_config shaped_link_peer
    LABELS e2e shaped
    TIMEOUT 600
    PROPERTIES COST 65)
add_dependencies(e2e_store_trickle_test orsinel)
