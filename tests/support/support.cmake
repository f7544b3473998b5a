# What tests share: temporary folders and child processes.
add_library(test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/temp_folder.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/child_process.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/loopback.cpp)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})

# Helpers of the upload tests: the fake store on the build's store port and the main-loop pump.
add_library(s3_upload_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/s3_test_support.cpp)
target_link_libraries(s3_upload_test_support PUBLIC fake_store store_profile
                      brinde_controller console_framework orsinel_build_config)
