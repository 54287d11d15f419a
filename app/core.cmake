# The command-line rules every program follows, on their own so that a program that needs nothing
# else of the app (orvane-report) takes only them.
add_library(orvane_command_line ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp)
target_include_directories(orvane_command_line PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvane_command_line PUBLIC orvane_cli11 orvane_sensor)
orvane_warnings(orvane_command_line)

# The orvane_app library: the worker thread, the acquisition loop and the pipeline around it
# (device choice, receive chain, outputs), shared by the viewer and the companion. Listed by
# name: the viewer's own files (viewer.cmake) stay out of it.
add_library(orvane_app
    ${CMAKE_CURRENT_LIST_DIR}/worker_thread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tower_monitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/async_file_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/byte_recorder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/csv_log_reader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/viewer_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages.cpp
    ${CMAKE_CURRENT_LIST_DIR}/run_control.cpp
    ${CMAKE_CURRENT_LIST_DIR}/queued_sink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/csv_sink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shown_reading.cpp
    ${CMAKE_CURRENT_LIST_DIR}/output_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/alarm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/summary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/status_sink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/acquisition.cpp
)
target_include_directories(orvane_app PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvane_app PUBLIC orvane_render orvane_sensor orvane_link orvane_platform
                                        orvane_version orvane_command_line)
orvane_warnings(orvane_app)

# MQTT through libmosquitto, where the system has it (not in the Windows cross-build, whose
# programs say so when asked for --mqtt).
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT WIN32)
    pkg_check_modules(MOSQUITTO IMPORTED_TARGET libmosquitto)
endif()
if(MOSQUITTO_FOUND)
    target_sources(orvane_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/mqtt_publisher.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/mqtt_sink.cpp)
    target_link_libraries(orvane_app PUBLIC PkgConfig::MOSQUITTO)
    target_compile_definitions(orvane_app PUBLIC ORVANE_HAVE_MQTT)
endif()
