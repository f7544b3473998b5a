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
# No way to the server for a while: connections that time out at a full listener.
orsinel_test(s3_outage_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/outage_test.cpp
    DEPS s3 s3_test_peers
    LABELS integration
    TIMEOUT 180)
