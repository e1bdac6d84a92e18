# The job driver: the start-up routine as a library, and the program itself.
add_library(orvansync_driver STATIC ${CMAKE_CURRENT_SOURCE_DIR}/init.cpp)
target_include_directories(orvansync_driver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(orvansync_driver PUBLIC orvansync_platform orvansync_envfile orvansync_notifs)

add_executable(orvansync ${CMAKE_CURRENT_SOURCE_DIR}/program.cpp)
target_link_libraries(orvansync PRIVATE orvansync_driver)
set_target_properties(orvansync PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
