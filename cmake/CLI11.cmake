# CLI11 (Debian's libcli11-dev), header-only: every program's command line. Only its own folder
# is put on the include path, through a link in the build tree, so that a cross-build (Windows,
# arm64) takes these headers without the build machine's other ones.
find_path(ORVANE_CLI11_DIR CLI/CLI.hpp PATHS /usr/include /usr/local/include
          NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT ORVANE_CLI11_DIR)
    message(FATAL_ERROR "CLI11 not found: install libcli11-dev (scripts/deps.sh does)")
endif()
set(_cli11_link ${CMAKE_BINARY_DIR}/cli11)
file(MAKE_DIRECTORY ${_cli11_link})
if(NOT EXISTS ${_cli11_link}/CLI)
    file(CREATE_LINK ${ORVANE_CLI11_DIR}/CLI ${_cli11_link}/CLI SYMBOLIC)
endif()
add_library(orvane_cli11 INTERFACE)
target_include_directories(orvane_cli11 SYSTEM INTERFACE ${_cli11_link})
