# The job driver: start-up and the synchronisation run as a library, and the
# program itself.
add_library(orvansync_driver STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/cli.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/init.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/job.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/metrics.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/options.cpp
)
target_include_directories(orvansync_driver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(orvansync_driver PRIVATE ORVANSYNC_VERSION="${PROJECT_VERSION}")
target_link_libraries(orvansync_driver PUBLIC
  orvansync_platform orvansync_envfile orvansync_notifs orvansync_withsecure orvansync_salesforce)

# A job program whose server addresses are compiled in. Tests build a second
# one pointed at the local simulator.
function(orvansync_add_program name withsecure_api_url salesforce_login_url)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/src/program.cpp)
  target_link_libraries(${name} PRIVATE orvansync_driver)
  target_compile_definitions(${name} PRIVATE
    ORVANSYNC_WITHSECURE_API_URL="${withsecure_api_url}"
    ORVANSYNC_SALESFORCE_LOGIN_URL="${salesforce_login_url}")
endfunction()

orvansync_add_program(orvansync "${ORVANSYNC_WITHSECURE_API_URL}" "${ORVANSYNC_SALESFORCE_LOGIN_URL}")
set_target_properties(orvansync PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
