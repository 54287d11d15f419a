# Notifications to the service manager through libsystemd's sd_notify, in a library of their own
# that only the programs run as services link. On Windows, and in a cross build that has no
# libsystemd for its target, they compile to calls that do nothing.
add_library(orvane_service_notify ${CMAKE_CURRENT_LIST_DIR}/service_notify.cpp)
target_include_directories(orvane_service_notify PUBLIC ${PROJECT_SOURCE_DIR})
orvane_warnings(orvane_service_notify)
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    if(CMAKE_CROSSCOMPILING)
        pkg_check_modules(LIBSYSTEMD IMPORTED_TARGET libsystemd)
    else()
        pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
    endif()
    if(LIBSYSTEMD_FOUND)
        target_link_libraries(orvane_service_notify PRIVATE PkgConfig::LIBSYSTEMD)
        target_compile_definitions(orvane_service_notify PRIVATE ORVANE_HAVE_SYSTEMD)
    endif()
endif()
