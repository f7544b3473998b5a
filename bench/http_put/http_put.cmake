# The pre-signed PUT against the fake store: run_http_put_bench.sh <build folder>. Build that
# folder with the default 2000 ms pause for figures comparable with the 20 s of ten pauses.
if(TARGET fake_store)
    add_executable(http_put_bench ${CMAKE_CURRENT_LIST_DIR}/http_put_bench.cpp)
    target_link_libraries(http_put_bench PRIVATE store_transport fake_store orsinel_build_config
                          platform)
endif()
