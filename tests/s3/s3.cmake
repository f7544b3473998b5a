orsinel_test(s3_message_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/xml_messages_test.cpp
    DEPS s3
    LABELS unit)
orsinel_test(s3_transfer_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/client_test.cpp
    DEPS s3 s3_test_peers
    LABELS integration tsan
    TIMEOUT 180)
orsinel_test(s3_fault_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fault_test.cpp
    DEPS s3 s3_test_peers
    LABELS integration tsan
    TIMEOUT 180)
# Half a gigabyte through s3rver: the normal build only.
orsinel_test(s3_fault_heavy_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fault_heavy_test.cpp
    DEPS s3 s3_test_peers
    LABELS integration heavy
    TIMEOUT 600)
# No way to the server for a while: a link whose packets are dropped, name lookups that fail,
# a server that takes no connection. Each test that drops packets or needs name servers of its
# own runs in namespaces of its own (tests/peers/shaped_link), fast enough for the sanitizer
# runs. COST: see tests/s3/shaped_link.cmake.
orsinel_test(s3_outage_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/outage_test.cpp
    DEPS s3 s3_test_peers shaped_link_peer
    LABELS integration
    TIMEOUT 420
    PROPERTIES COST 35)
