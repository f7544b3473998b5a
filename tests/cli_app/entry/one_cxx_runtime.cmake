# How the program is linked: every program and library of the build shares one C++ runtime.
add_test(NAME one_cxx_runtime_in_every_program
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/one_cxx_runtime_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(one_cxx_runtime_in_every_program PROPERTIES LABELS integration)
