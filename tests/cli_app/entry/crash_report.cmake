# A module without debug information or symbol table, for frames that only its name can tell.
add_library(crash_stripped_module SHARED ${CMAKE_CURRENT_LIST_DIR}/crash_stripped_module.cpp)
target_compile_options(crash_stripped_module PRIVATE -g0)
target_link_options(crash_stripped_module PRIVATE -s)

add_executable(crash_fault_tool ${CMAKE_CURRENT_LIST_DIR}/crash_fault_tool.cpp)
target_link_libraries(crash_fault_tool PRIVATE crash_report crash_stripped_module)

orsinel_test(crash_report_filter_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_report_filter_test.cpp
    DEPS crash_report
    LABELS unit)

# Runs the fault tool (and lldb on its dumps).
orsinel_test(crash_report_faults_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_report_faults_test.cpp
    DEPS crash_report platform_crash test_support
    LABELS integration
    TIMEOUT 120)
target_compile_definitions(crash_report_faults_test PRIVATE
    CRASH_FAULT_TOOL="$<TARGET_FILE:crash_fault_tool>"
    CRASH_FAULT_TOOL_SOURCE="${CMAKE_CURRENT_LIST_DIR}/crash_fault_tool.cpp")
add_dependencies(crash_report_faults_test crash_fault_tool)
# GCC 12 reports a false maybe-uninitialized inside <regex> when building with the sanitizers.
target_compile_options(crash_report_faults_test PRIVATE -Wno-maybe-uninitialized)
