# Parts in flight together on a slow link: the test shapes the loopback of a network namespace
# of its own, so it holds no port lock and slows no other test. It waits for the link, not the
# CPU: label shaped keeps it out of the sanitizer runs. COST is about its seconds: CTest starts the
# costliest tests first, so that those that wait minutes for a link run beside the others instead
# of after them, at the end of a run on two cores.
orsinel_test(s3_shaped_link_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaped_link_test.cpp
    DEPS s3 s3_test_peers shaped_link_peer
    LABELS integration shaped
    TIMEOUT 600
    PROPERTIES COST 60)

# Uploads over slow links that drop for a while: every case on a link of its own, all side by
# side in one test, which so takes as long as its longest case.
orsinel_test(s3_link_drop_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/link_drop_test.cpp
    DEPS s3 s3_test_peers shaped_link_peer
    LABELS integration shaped
    TIMEOUT 600
    PROPERTIES COST 130)
