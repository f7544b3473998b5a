orsinel_test(platform_visible_text_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/visible_text_test.cpp
    DEPS platform
    LABELS unit)
