orsinel_test(program_entry_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_entry_test.cpp
    DEPS platform orsinel_build_config
    LABELS unit e2e
    PROPERTIES RESOURCE_LOCK store_port)
add_dependencies(program_entry_test orsinel)
target_compile_definitions(program_entry_test PRIVATE ORSINEL_EXE="$<TARGET_FILE:orsinel>")
