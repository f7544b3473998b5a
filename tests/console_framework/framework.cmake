orsinel_test(console_framework_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/variant_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/model_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/view_model_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/view_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/console_writer_test.cpp
    DEPS console_framework
    LABELS unit)

orsinel_test(console_framework_task_loop_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_task_loop_test.cpp
    DEPS console_framework
    LABELS unit tsan
    TIMEOUT 60)
