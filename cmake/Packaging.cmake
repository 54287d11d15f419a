# What a user installs: man pages, AppStream metadata and Debian's documents with the programs,
# and CPack's Debian package (Linux) or zip and NSIS installer (Windows). scripts/package builds
# them into build/packages/.

set(ORVANE_PACKAGE_NAME orvane-viewer)

# orvane_version_resource(TARGET DESCRIPTION): a VERSIONINFO resource for a Windows program.
function(orvane_version_resource target description)
    if(WIN32 AND TARGET ${target})
        set(ORVANE_RC_NAME ${target})
        set(ORVANE_RC_DESCRIPTION ${description})
        set(_rc ${CMAKE_BINARY_DIR}/generated/${target}-version.rc)
        configure_file(${PROJECT_SOURCE_DIR}/resources/version.rc.in ${_rc} @ONLY)
        target_sources(${target} PRIVATE ${_rc})
    endif()
endfunction()
if(WIN32)
    enable_language(RC)
endif()
orvane_version_resource(orvane-viewer "Orvane Viewer: shows live how far a tower leans")
orvane_version_resource(orvane "Orvane Viewer's command-line companion")

if(NOT WIN32)
    set(_headless ${ORVANE_HEADLESS_COMPONENT})
    set(_viewer ${ORVANE_VIEWER_COMPONENT})

    # Man pages made from the programs' own --help and --version, so they cannot drift. One line
    # per program: name, component, what it does. A program the viewer package adds (a Qt one)
    # gets its line here and its install() in component ${ORVANE_VIEWER_COMPONENT}.
    set(_man_pages
        "orvane|${_headless}|log, decode, render and simulate for Orvane Viewer"
        "orvane-viewer|${_viewer}|show live how far a tower leans"
        "orvane-report|${_viewer}|make a tower lean report of a CSV or a recording")
    find_program(ORVANE_HELP2MAN help2man)
    find_program(ORVANE_GZIP gzip)
    set(_man_dir ${CMAKE_BINARY_DIR}/man)
    set(_pages)
    foreach(_line IN LISTS _man_pages)
        string(REPLACE "|" ";" _fields "${_line}")
        list(GET _fields 0 _program)
        list(GET _fields 1 _component)
        list(GET _fields 2 _what)
        if(NOT ORVANE_HELP2MAN OR NOT ORVANE_GZIP OR NOT TARGET ${_program})
            continue()
        endif()
        # A cross build's program runs through its emulator.
        orvane_runnable(${_program} _run)
        add_custom_command(
            OUTPUT ${_man_dir}/${_program}.1.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${_man_dir}
            COMMAND ${CMAKE_COMMAND} -E env DISPLAY= WAYLAND_DISPLAY= ${ORVANE_HELP2MAN}
                    --no-info --section=1 --name=${_what} --output=${_man_dir}/${_program}.1
                    ${_run}
            COMMAND ${ORVANE_GZIP} -9nf ${_man_dir}/${_program}.1
            DEPENDS ${_program}
            COMMENT "Man page for ${_program}")
        list(APPEND _pages ${_man_dir}/${_program}.1.gz)
        install(FILES ${_man_dir}/${_program}.1.gz DESTINATION share/man/man1 COMPONENT ${_component})
    endforeach()
    if(_pages)
        add_custom_target(orvane_man_pages ALL DEPENDS ${_pages})
    endif()

    # The headless package: the udev rule that gives the logged-in user (and plugdev) the FTDI
    # bridges, and the field logger's systemd unit with its system user and state directories,
    # each where the tree has it. udev reads rules from /usr/lib/udev/rules.d and
    # /etc/udev/rules.d only, so an install under /usr/local needs
    # ORVANE_UDEV_RULES_DIR=/etc/udev/rules.d.
    set(ORVANE_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
        "Where cmake --install puts the udev rule (relative to the prefix, or absolute)")
    install(FILES ${PROJECT_SOURCE_DIR}/resources/60-orvane-ftdi.rules
            DESTINATION ${ORVANE_UDEV_RULES_DIR} COMPONENT ${_headless})
    set(_service_files
        "orvane-monitor@.service|lib/systemd/system|orvane-monitor@.service"
        "orvane.sysusers|lib/sysusers.d|orvane.conf"
        "orvane.tmpfiles|lib/tmpfiles.d|orvane.conf")
    foreach(_line IN LISTS _service_files)
        string(REPLACE "|" ";" _fields "${_line}")
        list(GET _fields 0 _source)
        list(GET _fields 1 _destination)
        list(GET _fields 2 _name)
        if(EXISTS ${PROJECT_SOURCE_DIR}/resources/${_source})
            install(FILES ${PROJECT_SOURCE_DIR}/resources/${_source} DESTINATION ${_destination}
                    RENAME ${_name} COMPONENT ${_headless})
        endif()
    endforeach()

    # The viewer package: its menu entry, icon and AppStream metadata.
    if(TARGET orvane-viewer)
        install(FILES ${PROJECT_SOURCE_DIR}/resources/orvane-viewer.desktop
                DESTINATION share/applications COMPONENT ${_viewer})
        install(FILES ${PROJECT_SOURCE_DIR}/resources/orvane-viewer.svg
                DESTINATION share/icons/hicolor/scalable/apps COMPONENT ${_viewer})
        install(FILES ${PROJECT_SOURCE_DIR}/resources/org.orvane.Viewer.metainfo.xml
                DESTINATION share/metainfo COMPONENT ${_viewer})
    endif()

    # Debian's documents in each package: the licence in its machine-readable form and the
    # changelog.
    if(ORVANE_GZIP)
        add_custom_command(
            OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
            COMMAND ${ORVANE_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog >
                    ${CMAKE_BINARY_DIR}/changelog.gz
            DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
        add_custom_target(orvane_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
    endif()
    set(_packages "orvane|${_headless}")
    if(TARGET orvane-viewer)
        list(APPEND _packages "orvane-viewer|${_viewer}")
    endif()
    foreach(_line IN LISTS _packages)
        string(REPLACE "|" ";" _fields "${_line}")
        list(GET _fields 0 _package)
        list(GET _fields 1 _component)
        install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
                DESTINATION share/doc/${_package} COMPONENT ${_component})
        if(ORVANE_GZIP)
            install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION share/doc/${_package}
                    COMPONENT ${_component})
        endif()
    endforeach()
else()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md DESTINATION .
            COMPONENT programs)
endif()

set(CPACK_PACKAGE_NAME ${ORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "The Orvane Viewer developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
    # Debian's packages take theirs from the first line of their descriptions below.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live viewer for a tower's tilt sensor")
endif()
set(CPACK_PACKAGE_CONTACT "Orvane Viewer developers <developers@orvane.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Orvane Viewer")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${ORVANE_PACKAGES_DIR})

# Debian: two packages from one tree. `orvane` is what a field logger needs, without Qt or X;
# `orvane-viewer` adds the window and depends on exactly its own version of `orvane`.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvane.org/")
set(CPACK_DEBIAN_PACKAGE_SOURCE orvane-viewer)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
    # The target's Debian architecture (arm64 for aarch64-linux-gnu), not the build machine's.
    execute_process(COMMAND dpkg-architecture -qDEB_HOST_ARCH -t ${CMAKE_LIBRARY_ARCHITECTURE}
                    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
# CPack names a component's variables after it in capitals.
string(TOUPPER "${ORVANE_HEADLESS_COMPONENT}" _HEADLESS)
string(TOUPPER "${ORVANE_VIEWER_COMPONENT}" _VIEWER)
set(CPACK_DEBIAN_${_HEADLESS}_PACKAGE_NAME orvane)
set(CPACK_DEBIAN_${_VIEWER}_PACKAGE_NAME orvane-viewer)
# Up to 1.0.0 one package, orvane-viewer, had everything, /usr/bin/orvane, its man page and the
# udev rule included: `orvane` takes those files over from it (Replaces), and an older
# orvane-viewer must not stay configured beside it (Breaks), as Debian's policy on moving files
# between packages asks.
set(ORVANE_SPLIT_VERSION 1.1.0~)
set(CPACK_DEBIAN_${_HEADLESS}_PACKAGE_REPLACES "orvane-viewer (<< ${ORVANE_SPLIT_VERSION})")
set(CPACK_DEBIAN_${_HEADLESS}_PACKAGE_BREAKS "orvane-viewer (<< ${ORVANE_SPLIT_VERSION})")
set(CPACK_DEBIAN_${_VIEWER}_PACKAGE_DEPENDS "orvane (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_${_HEADLESS}_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/orvane/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/orvane/postrm)
# Lines kept short: Debian's tools show them as they are. The first line is the synopsis.
set(CPACK_DEBIAN_${_HEADLESS}_DESCRIPTION "tilt logger for a tower's accelerometer, without a display
orvane reads the three-axis accelerometer on a tower through an FTDI
USB-serial bridge (libftdi1 or the kernel's ftdi_sio tty), low-pass filters
the direction of gravity and logs the lean about two horizontal axes and
the total tilt in degrees as CSV, records what the sensor sent and reports
to an MQTT broker, for a field logger on a machine without a display.

It also decodes and replays recordings, draws the view as a PNG and serves
a simulated sensor on a pseudo-terminal. The package has a udev rule that
gives the logged-in user the FTDI bridges.")
set(CPACK_DEBIAN_${_VIEWER}_DESCRIPTION "live viewer for a tower's tilt sensor
Orvane Viewer reads the three-axis accelerometer on a tower through an
FTDI USB-serial bridge (libftdi1 or the kernel's ftdi_sio tty), low-pass
filters the direction of gravity and shows live the lean about two
horizontal axes and the total tilt in degrees, with a top view of a
hemisphere on which a marker shows the lean.

The command-line companion orvane comes with the package of that name.")

# Windows: a zip and an NSIS installer of the same files.
set(CPACK_SYSTEM_NAME win32)
set(CPACK_NSIS_PACKAGE_NAME "Orvane Viewer")
set(CPACK_NSIS_DISPLAY_NAME "Orvane Viewer ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MENU_LINKS "bin/orvane-viewer.exe" "Orvane Viewer")
set(CPACK_NSIS_WELCOME_TITLE "Orvane Viewer ${PROJECT_VERSION}")
set(CPACK_NSIS_FINISH_TITLE "Orvane Viewer is installed")
set(CPACK_NSIS_MUI_FINISHPAGE_RUN "bin\\\\orvane-viewer.exe")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS
    "DetailPrint 'The viewer reaches the sensor through FTD2XX.dll, which the D2XX driver package of FTDI provides.'")
set(CPACK_PACKAGE_FILE_NAME "${ORVANE_PACKAGE_NAME}-${PROJECT_VERSION}-win32")
if(NOT WIN32)
    unset(CPACK_PACKAGE_FILE_NAME)
    unset(CPACK_SYSTEM_NAME)
endif()
set(CPACK_COMPONENTS_ALL programs simulated)
set(CPACK_COMPONENT_PROGRAMS_DISPLAY_NAME "Orvane Viewer")
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "The viewer and the orvane companion. They reach the sensor through FTD2XX.dll, from FTDI's D2XX driver package.")
set(CPACK_COMPONENT_PROGRAMS_REQUIRED ON)
set(CPACK_COMPONENT_SIMULATED_DISPLAY_NAME "Simulated sensor")
set(CPACK_COMPONENT_SIMULATED_DESCRIPTION
    "A stand-in FTD2XX.dll serving the simulated sensor, in a folder of its own (beside the viewer it would win over FTDI's).")
set(CPACK_COMPONENT_SIMULATED_DISABLED ON)
if(NOT WIN32)
    # One Debian package per component; a headless build (ORVANE_BUILD_VIEWER off) has no viewer.
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL ${ORVANE_HEADLESS_COMPONENT})
    if(TARGET orvane-viewer)
        list(APPEND CPACK_COMPONENTS_ALL ${ORVANE_VIEWER_COMPONENT})
    endif()
endif()
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
