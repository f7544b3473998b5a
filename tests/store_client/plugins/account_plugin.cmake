orsinel_test(account_service_plugin_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_service_plugin_test.cpp
    DEPS store_plugins store_transport http fake_store orsinel_rapidjson
    LABELS integration
    PROPERTIES RESOURCE_LOCK store_port)
