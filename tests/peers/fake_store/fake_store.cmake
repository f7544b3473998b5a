# The fake store: a reusable HTTPS peer for every store test, and a standalone server for demos.
add_library(fake_store STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fake_store.cpp
    ${CMAKE_CURRENT_LIST_DIR}/raw_tls_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_environment.cpp)
target_include_directories(fake_store PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(fake_store PRIVATE ORSINEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(fake_store
    PUBLIC test_support PkgConfig::CPP_HTTPLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads
    PRIVATE orsinel_build_config orsinel_xcrypt)

add_executable(fake_store_server ${CMAKE_CURRENT_LIST_DIR}/fake_store_server.cpp)
target_link_libraries(fake_store_server PRIVATE fake_store orsinel_rapidjson)
