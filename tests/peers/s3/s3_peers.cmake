# Test peers of the S3 layer: the s3rver launcher, the fault-injecting proxy and test-file
# helpers.
if(NOT TARGET s3_test_peers)
    add_library(s3_test_peers STATIC ${CMAKE_CURRENT_LIST_DIR}/s3rver_peer.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/fault_proxy.cpp)
    target_include_directories(s3_test_peers PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(s3_test_peers PUBLIC s3 test_support Threads::Threads)
    target_compile_definitions(s3_test_peers PRIVATE ORSINEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                    ORSINEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
endif()
