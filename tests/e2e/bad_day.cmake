# Hostile store text, too few threads, full or closed standard streams, the caller's
# environment, a full disk at a refused login, an oversized profile.
orsinel_test(e2e_bad_day_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/bad_day_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/e2e_store.cpp
    DEPS e2e_support fake_store s3_test_peers store_profile store_records orsinel_build_config
    LABELS e2e
    TIMEOUT 600
    PROPERTIES RESOURCE_LOCK store_port FIXTURES_REQUIRED apk_fixtures)
add_dependencies(e2e_bad_day_test orsinel)

# The single-instance lock falls back to the per-user folder; each test mounts its own /tmp.
orsinel_test(e2e_lock_fallback_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lock_fallback_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e_store.cpp
    DEPS e2e_support fake_store s3_test_peers platform orsinel_build_config
    LABELS e2e
    PROPERTIES RESOURCE_LOCK store_port)
add_dependencies(e2e_lock_fallback_test orsinel)

# No /proc, a profile folder that is read-only, full, on FAT without modes, or a link into
# another user's folder.
orsinel_test(e2e_odd_system_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/odd_system_e2e_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/e2e_store.cpp
    DEPS e2e_support fake_store s3_test_peers store_profile orsinel_build_config
    LABELS e2e
    TIMEOUT 600
    PROPERTIES RESOURCE_LOCK store_port FIXTURES_REQUIRED apk_fixtures)
add_dependencies(e2e_odd_system_test orsinel)
