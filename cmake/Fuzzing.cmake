# libFuzzer build (-DORSINEL_FUZZ=ON, clang, with ORSINEL_SANITIZE=address): every library gets
# the fuzzer's coverage instrumentation; the targets of tests/fuzz link the fuzzer's main.
option(ORSINEL_FUZZ "Build the libFuzzer targets of tests/fuzz (clang only)" OFF)
if(ORSINEL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ORSINEL_FUZZ needs clang (CC=clang-14 CXX=clang++-14)")
    endif()
    if(NOT ORSINEL_SANITIZE STREQUAL "address")
        message(FATAL_ERROR "ORSINEL_FUZZ needs -DORSINEL_SANITIZE=address")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link
        -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/tests/fuzz/sanitizer_ignorelist.txt)
endif()
