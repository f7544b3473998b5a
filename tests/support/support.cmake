# What tests share: temporary folders and child processes.
add_library(test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/temp_folder.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/loopback.cpp)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})
