# Conformance of the S3 layer with a one-node Ceph RADOS Gateway. All its tests run in one
# process, so that the cluster starts once.
add_executable(s3_ceph_test ${CMAKE_CURRENT_LIST_DIR}/ceph_test.cpp
                            ${PROJECT_SOURCE_DIR}/tests/peers/s3/ceph_peer.cpp)
target_link_libraries(s3_ceph_test PRIVATE s3 s3_test_peers OpenSSL::Crypto GTest::gtest GTest::gmock
                                           GTest::gtest_main)
target_compile_definitions(s3_ceph_test PRIVATE ORSINEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                ORSINEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_test(NAME s3_ceph_test COMMAND s3_ceph_test)
set_tests_properties(s3_ceph_test PROPERTIES LABELS "integration;ceph;heavy" TIMEOUT 600)
