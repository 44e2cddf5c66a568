# Debian's build flags, as `dpkg-buildflags` gives them to every package: fortified
# functions, stack protector, format checks, read-only relocations and, with the hardening
# features all on (what a package's rules ask for), immediate binding. They go into the
# build the package is made from, so the .deb carries what lintian and hardening-check
# expect. The image modules under desktop_plugins/ are built the same way yet come out
# with no fortified call: GCC keeps a checked variant (__memcpy_chk, __read_chk) only
# where it knows the destination's size and cannot prove the call fits, and every
# memcpy, memmove, memset and read in the modules writes through a pointer into a
# buffer sized at run time (a QByteArray's, an image's, a stream's caller's). hardening-check's "only unprotected
# functions" for them is that, not missing flags; the package test checks the flags.
# The caller's DEB_BUILD_MAINT_OPTIONS, and DEB_*FLAGS_APPEND, are honoured;
# the sanitizer build, systems without dpkg and builds for another system (a Windows
# cross build) go without.
option(QUILLANE_DEBIAN_FLAGS "Build with the flags dpkg-buildflags gives" ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(QUILLANE_DEBIAN_FLAGS AND DPKG_BUILDFLAGS AND NOT QUILLANE_FUZZ
   AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
    if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
        set(maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
    else()
        set(maint_options "hardening=+all")
    endif()
    foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${maint_options}"
                    ${DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
            OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
        endif()
    endforeach()
    # The build type keeps its own optimisation and debug information; -O2 -g repeat it.
    string(APPEND CMAKE_C_FLAGS " ${debian_CPPFLAGS} ${debian_CFLAGS}")
    string(APPEND CMAKE_CXX_FLAGS " ${debian_CPPFLAGS} ${debian_CXXFLAGS}")
    # Debian's flags map the source folder away, but the build folder's path would still
    # reach the debug information, and through it the build ID the stripped binaries
    # keep: two build folders of one commit would make different packages. The later
    # map wins for files under both.
    foreach(language C CXX)
        string(APPEND CMAKE_${language}_FLAGS " -ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
    endforeach()
    foreach(kind EXE SHARED MODULE)
        string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${debian_LDFLAGS}")
    endforeach()
    message(STATUS "Debian build flags: ${debian_CPPFLAGS} ${debian_CXXFLAGS} ${debian_LDFLAGS}")
endif()
