add_executable(s3_upload_driver ${CMAKE_CURRENT_LIST_DIR}/upload_driver.cpp)
target_link_libraries(s3_upload_driver PRIVATE s3)
