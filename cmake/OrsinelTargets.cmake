# A library of the tree: a static library of the given sources (or of every .cpp in the
# folder with GLOB). A listed source that does not exist, or no source at all, stops the
# configuration rather than vanish from the build.
function(orsinel_library name)
    cmake_parse_arguments(ARG "GLOB" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    set(sources)
    if(ARG_GLOB)
        file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    foreach(src IN LISTS ARG_SOURCES)
        if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
            message(FATAL_ERROR "orsinel_library(${name}): source ${CMAKE_CURRENT_SOURCE_DIR}/${src} does not exist")
        endif()
        list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endforeach()
    if(NOT sources)
        message(FATAL_ERROR "orsinel_library(${name}): no source in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    # The layer check (tests/layering) holds every library of the tree to its place.
    set_property(GLOBAL APPEND PROPERTY ORSINEL_LIBRARIES ${name})
endfunction()

# The kinds of test, one of which every test carries as a label:
#   unit         runs no other program and opens no socket, and takes seconds;
#   integration  meets a peer: the fake store, s3rver, Ceph, a TLS server, aapt2, openssl, ...;
#   e2e          runs the orsinel executable.
# Further labels select runs: tsan, heavy, ceph, release, shaped (waits for a slow link).
set(ORSINEL_TEST_KINDS unit integration e2e)

# Stops the configuration unless `labels` hold exactly one kind of test.
function(orsinel_check_test_kind test labels)
    set(kinds ${labels})
    list(FILTER kinds INCLUDE REGEX "^(unit|integration|e2e)$")
    list(LENGTH kinds count)
    if(NOT count EQUAL 1)
        string(REPLACE ";" ", " kinds_text "${ORSINEL_TEST_KINDS}")
        message(FATAL_ERROR "test ${test}: LABELS \"${labels}\" must hold exactly one of "
                            "${kinds_text}")
    endif()
endfunction()

# A GoogleTest executable registered with CTest; LABELS name its kind (see ORSINEL_TEST_KINDS)
# and any further selecting labels; PROPERTIES are further CTest properties as name/value pairs,
# a value may be a list (for example RESOURCE_LOCK "store_port;s3_port").
function(orsinel_test name)
    # Argument by argument, so that a list value stays one value.
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;PROPERTIES")
    orsinel_check_test_kind(${name} "${ARG_LABELS}")
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    target_compile_definitions(${name} PRIVATE ORSINEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               ORSINEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    # gtest_discover_tests flattens list-valued properties, so the labels and the further
    # properties are set once ctest has loaded the discovered tests.
    set(properties "LABELS [==[${ARG_LABELS}]==]")
    set(is_name TRUE)
    foreach(item IN LISTS ARG_PROPERTIES)
        if(is_name)
            string(APPEND properties " ${item}")
            set(is_name FALSE)
        else()
            string(APPEND properties " [==[${item}]==]")
            set(is_name TRUE)
        endif()
    endforeach()
    if(NOT is_name)
        message(FATAL_ERROR "orsinel_test(${name}): PROPERTIES must be name/value pairs")
    endif()
    # An executable not built (see tsan_tests) has no tests to set.
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
         "if(DEFINED ${name}_TESTS)\n"
         "    set_tests_properties(\${${name}_TESTS} PROPERTIES ${properties})\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
    if("tsan" IN_LIST ARG_LABELS)
        set_property(GLOBAL APPEND PROPERTY ORSINEL_TSAN_TESTS ${name})
    endif()
endfunction()
