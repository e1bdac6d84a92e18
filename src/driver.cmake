# The job driver: start-up and the synchronisation run as a library, and the
# program itself.
add_library(orvansync_driver STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/cli.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/job.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/marking.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/metrics.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/startup.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/startup_salesforce.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/startup_teams.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/startup_withsecure.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sync.cpp
)
target_include_directories(orvansync_driver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(orvansync_driver PUBLIC
  orvansync_platform orvansync_envfile orvansync_notifs orvansync_withsecure orvansync_salesforce)

# A job program whose server addresses and exchange limits are compiled in.
# Tests build a second one pointed at the local simulator, with shorter limits
# so that a timeout costs seconds, not minutes:
#   orvansync_add_program(NAME WITHSECURE_URL SALESFORCE_URL [TEAMS_TOKEN_URL url]
#     [WITHSECURE_TIMEOUT_MS ms] [SALESFORCE_TIMEOUT_MS ms] [TEAMS_TIMEOUT_MS ms]
#     [RETRY_BACKOFF_MS ms])
function(orvansync_add_program name withsecure_api_url salesforce_login_url)
  cmake_parse_arguments(PARSE_ARGV 3 limit ""
    "TEAMS_TOKEN_URL;WITHSECURE_TIMEOUT_MS;SALESFORCE_TIMEOUT_MS;TEAMS_TIMEOUT_MS;RETRY_BACKOFF_MS" "")
  if(limit_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvansync_add_program: unknown arguments ${limit_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT limit_TEAMS_TOKEN_URL)
    set(limit_TEAMS_TOKEN_URL "${ORVANSYNC_TEAMS_TOKEN_URL}")
  endif()
  if(NOT limit_WITHSECURE_TIMEOUT_MS)
    set(limit_WITHSECURE_TIMEOUT_MS 60000)
  endif()
  if(NOT limit_SALESFORCE_TIMEOUT_MS)
    set(limit_SALESFORCE_TIMEOUT_MS 120000)
  endif()
  if(NOT limit_TEAMS_TIMEOUT_MS)
    set(limit_TEAMS_TIMEOUT_MS 60000)
  endif()
  if(NOT limit_RETRY_BACKOFF_MS)
    set(limit_RETRY_BACKOFF_MS 1000)
  endif()
  add_executable(${name} ${PROJECT_SOURCE_DIR}/src/main.cpp)
  target_link_libraries(${name} PRIVATE orvansync_driver)
  target_compile_definitions(${name} PRIVATE
    ORVANSYNC_WITHSECURE_API_URL="${withsecure_api_url}"
    ORVANSYNC_SALESFORCE_LOGIN_URL="${salesforce_login_url}"
    ORVANSYNC_TEAMS_TOKEN_URL="${limit_TEAMS_TOKEN_URL}"
    ORVANSYNC_WITHSECURE_TIMEOUT_MS=${limit_WITHSECURE_TIMEOUT_MS}
    ORVANSYNC_SALESFORCE_TIMEOUT_MS=${limit_SALESFORCE_TIMEOUT_MS}
    ORVANSYNC_TEAMS_TIMEOUT_MS=${limit_TEAMS_TIMEOUT_MS}
    ORVANSYNC_RETRY_BACKOFF_MS=${limit_RETRY_BACKOFF_MS})
endfunction()

orvansync_add_program(orvansync "${ORVANSYNC_WITHSECURE_API_URL}" "${ORVANSYNC_SALESFORCE_LOGIN_URL}")
set_target_properties(orvansync PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
