# Notifications to the service manager through libsystemd's sd_notify. On Windows, and in a cross
# build that has no libsystemd for its target, they compile to calls that do nothing.
target_sources(orvane_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/service_notify.cpp)
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    if(CMAKE_CROSSCOMPILING)
        pkg_check_modules(LIBSYSTEMD IMPORTED_TARGET libsystemd)
    else()
        pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
    endif()
    if(LIBSYSTEMD_FOUND)
        target_link_libraries(orvane_platform PRIVATE PkgConfig::LIBSYSTEMD)
        set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/service_notify.cpp APPEND
                     PROPERTY COMPILE_DEFINITIONS ORVANE_HAVE_SYSTEMD)
    endif()
endif()
