orsinel_test(program_entry_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_entry_test.cpp
    DEPS platform orsinel_build_config test_support
    LABELS e2e
    PROPERTIES RESOURCE_LOCK store_port)
add_dependencies(program_entry_test orsinel)
target_compile_definitions(program_entry_test PRIVATE ORSINEL_EXE="$<TARGET_FILE:orsinel>")

add_library(pool_thread_thrower SHARED ${CMAKE_CURRENT_LIST_DIR}/pool_thread_thrower.cpp)
target_link_libraries(pool_thread_thrower PRIVATE ${CMAKE_DL_LIBS})
orsinel_test(pool_task_exception_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pool_task_exception_test.cpp
    DEPS e2e_support fake_store
    LABELS e2e)
add_dependencies(pool_task_exception_test orsinel pool_thread_thrower)
target_compile_definitions(pool_task_exception_test PRIVATE
    POOL_THREAD_THROWER="$<TARGET_FILE:pool_thread_thrower>")
