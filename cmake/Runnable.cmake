# orvane_runnable(TARGET VAR): in VAR, what the build machine runs to start program TARGET of this
# build, for tests that start it as a child and for help2man. Natively the program itself; in a
# cross build with an emulator (qemu for arm64), a script of the build that starts it through the
# emulator, so that a test can spawn or shell-quote it like any program.
function(orvane_runnable target var)
    if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_CROSSCOMPILING_EMULATOR OR WIN32)
        set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
        return()
    endif()
    set(_script ${CMAKE_BINARY_DIR}/emulated/${target})
    get_property(_done GLOBAL PROPERTY orvane_runnable_${target})
    if(NOT _done)
        set(_line)
        foreach(_word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
            string(APPEND _line "'${_word}' ")
        endforeach()
        file(GENERATE OUTPUT ${_script}
             CONTENT "#!/bin/sh\nexec ${_line}'$<TARGET_FILE:${target}>' \"$@\"\n"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)
        set_property(GLOBAL PROPERTY orvane_runnable_${target} TRUE)
    endif()
    set(${var} ${_script} PARENT_SCOPE)
endfunction()
