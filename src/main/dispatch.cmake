# The dispatcher, the command table and the argument readers; the command
# bodies come from the area libraries of src/api.
quorvane_library(qv_dispatch
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/command_call.cpp
    ${CMAKE_CURRENT_LIST_DIR}/argument_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_table.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/call_order.cpp
    ${CMAKE_CURRENT_LIST_DIR}/call_intake.cpp
    ${CMAKE_CURRENT_LIST_DIR}/call_arguments.cpp
  LIBS
    qv_api_ai_config qv_api_articles qv_api_assets qv_api_cloudflare qv_api_database
    qv_api_file_assets qv_api_projects qv_api_publishing qv_api_system qv_api_updater qv_api_utils
    qv_api_shared qv_tasks qv_records qv_json qv_support fmt::fmt)

