# Runs a test on a slow, lossy loopback of its own network namespace, or with a name server of
# its own.
add_library(shaped_link_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/shaped_link.cpp
    ${CMAKE_CURRENT_LIST_DIR}/name_server.cpp)
target_include_directories(shaped_link_peer PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(shaped_link_peer PUBLIC test_support GTest::gtest)
target_compile_definitions(shaped_link_peer PRIVATE ORSINEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
