orsinel_test(console_framework_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/variant_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/model_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/view_model_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/view_test.cpp
    DEPS console_framework)

orsinel_test(console_framework_task_loop_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_task_loop_test.cpp
    DEPS console_framework
    TIMEOUT 60)
# CMake 3.25's gtest_discover_tests flattens a list-valued LABELS property ("unit tsan" would
# set LABELS to "unit" only), so the discovered tests are labelled once ctest has loaded them.
set(task_loop_labels ${CMAKE_CURRENT_BINARY_DIR}/console_framework_task_loop_test_labels.cmake)
file(WRITE ${task_loop_labels}
     "set_tests_properties(\${console_framework_task_loop_test_TESTS} PROPERTIES LABELS \"unit;tsan\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${task_loop_labels})
