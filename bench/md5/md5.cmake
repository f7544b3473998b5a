# MD5 throughput beside md5sum; `cmake --build <dir> --target bench_md5` runs it on 1 GiB.
add_executable(md5_bench ${CMAKE_CURRENT_LIST_DIR}/md5_bench.cpp)
target_link_libraries(md5_bench PRIVATE file_facts platform)
add_custom_target(bench_md5
    COMMAND md5_bench ${CMAKE_BINARY_DIR}/md5_bench.data 1024
    DEPENDS md5_bench
    USES_TERMINAL)
