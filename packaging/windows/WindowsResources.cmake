# quillane_windows_resources(target description): the program's icon, manifest and
# version (with `description`, what Explorer and the Task Manager name it) in its
# resources. The icon is packed at build time from the committed PNG sizes; Qt's Windows
# platform gives every window the resource named IDI_ICON1, so the window shows it too.
function(quillane_windows_resources target description)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(icons ${PROJECT_SOURCE_DIR}/packaging/icons)
    set(sizes 16 24 32 48 256)
    set(pngs "")
    foreach(size IN LISTS sizes)
        list(APPEND pngs ${icons}/quillane-${size}.png)
    endforeach()
    set(ico ${CMAKE_CURRENT_BINARY_DIR}/quillane.ico)
    add_custom_command(OUTPUT ${ico}
        COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/windows/make_ico.py ${ico} ${pngs}
        DEPENDS ${pngs} ${PROJECT_SOURCE_DIR}/packaging/windows/make_ico.py VERBATIM)
    set(QUILLANE_ICON ${ico})
    set(QUILLANE_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/quillane.manifest)
    set(QUILLANE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
    set(QUILLANE_DESCRIPTION "${description}")
    set(QUILLANE_FILE_NAME "${target}.exe")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/quillane.rc.in ${rc} @ONLY)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${ico};${QUILLANE_MANIFEST}")
    target_sources(${target} PRIVATE ${rc})
endfunction()

# quillane_windows_manifest(target): the manifest alone (UTF-8 code page), for the
# converter and the tests.
function(quillane_windows_manifest target)
    set(QUILLANE_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/quillane.manifest)
    set(rc ${PROJECT_BINARY_DIR}/utf8.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/utf8.rc.in ${rc} @ONLY)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${QUILLANE_MANIFEST})
    target_sources(${target} PRIVATE ${rc})
endfunction()
