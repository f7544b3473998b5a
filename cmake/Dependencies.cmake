find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(RapidJSON REQUIRED)
pkg_check_modules(LIBUNWIND REQUIRED libunwind)

# Libraries linked from their static archives: a short run such as "orsinel version" spends
# most of its time in the dynamic loader, relocating shared libraries.
function(orsinel_static_dependency target)
    cmake_parse_arguments(ARG "" "" "ARCHIVES;INCLUDES" ${ARGN})
    set(paths)
    foreach(archive IN LISTS ARG_ARCHIVES)
        find_library(ORSINEL_ARCHIVE_${archive} NAMES lib${archive}.a REQUIRED)
        list(APPEND paths ${ORSINEL_ARCHIVE_${archive}})
    endforeach()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${paths} Threads::Threads)
    if(ARG_INCLUDES)
        target_include_directories(${target} SYSTEM INTERFACE ${ARG_INCLUDES})
    endif()
endfunction()

# Shared under the sanitizers: they intercept crypt_r, which needs the real one in a shared
# library.
if(ORSINEL_SANITIZE STREQUAL "")
    orsinel_static_dependency(orsinel_xcrypt ARCHIVES crypt)
else()
    pkg_check_modules(XCRYPT REQUIRED IMPORTED_TARGET libxcrypt)
    add_library(orsinel_xcrypt INTERFACE)
    target_link_libraries(orsinel_xcrypt INTERFACE PkgConfig::XCRYPT)
endif()
orsinel_static_dependency(orsinel_pugixml ARCHIVES pugixml)
orsinel_static_dependency(orsinel_dw ARCHIVES dw elf bz2 z lzma zstd)
# The architecture's own libunwind, not the plain libunwind: that one also defines the
# _Unwind_* functions and would take over every C++ exception. Its archive is not
# position-independent, so it stays shared.
find_library(ORSINEL_UNWIND_ARCH_LIBRARY NAMES unwind-x86_64 unwind-generic REQUIRED)
add_library(orsinel_unwind INTERFACE)
target_link_libraries(orsinel_unwind INTERFACE ${ORSINEL_UNWIND_ARCH_LIBRARY})
target_include_directories(orsinel_unwind SYSTEM INTERFACE ${LIBUNWIND_INCLUDE_DIRS})

add_library(orsinel_rapidjson INTERFACE)
target_include_directories(orsinel_rapidjson SYSTEM INTERFACE ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})
# The fake store is cpp-httplib's only user.
if(ORSINEL_TESTS)
    find_package(GTest REQUIRED)
    pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
