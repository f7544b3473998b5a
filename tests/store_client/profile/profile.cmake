orsinel_test(store_profile_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_cipher_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/json_text_test.cpp
    DEPS store_profile orsinel_build_config test_support
    LABELS unit)

# Checks the stored profile against the openssl command.
orsinel_test(login_profile_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_profile_test.cpp
    DEPS store_profile orsinel_build_config test_support
    LABELS integration)
