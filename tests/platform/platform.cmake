orsinel_test(platform_io_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/descriptor_io_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/file_system_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/own_folder_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/percent_encoding_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/regular_file_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
    DEPS platform test_support Threads::Threads
    LABELS unit)

orsinel_test(process_runner_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_runner_test.cpp
    DEPS platform test_support
    LABELS integration)
