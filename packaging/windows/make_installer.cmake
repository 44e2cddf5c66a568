# Builds the installer (quillane.nsi) from the zip's staging folder; run by the
# windows_installer target:
#   cmake -DSTAGE=dir -DWORK=dir -DNSI=file -DOUT=file -DVERSION=v -DICON=file
#         -DMAKENSIS=path -DSTRIP=path [-DWIC=dll] -P make_installer.cmake
# Lists the staging folder's files for the script: File commands that install each one,
# and Delete and RMDir commands that remove exactly those, folders deepest first, so that
# the uninstaller never deletes a folder with whatever a user put in it.
cmake_policy(VERSION 3.25)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(SORT files)

# A relative path as NSIS reads it: backslashes, and "$" doubled.
function(nsis_path out path)
    string(REPLACE "$" "$$" path "${path}")
    string(REPLACE "/" "\\" path "${path}")
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(install "")
set(uninstall "")
set(dirs "")
set(current_dir "")
foreach(f IN LISTS files)
    get_filename_component(dir "${f}" DIRECTORY)
    if(NOT dir STREQUAL current_dir)
        set(current_dir "${dir}")
        nsis_path(win_dir "${dir}")
        if(dir STREQUAL "")
            string(APPEND install "SetOutPath \"$INSTDIR\"\n")
        else()
            string(APPEND install "SetOutPath \"$INSTDIR\\${win_dir}\"\n")
        endif()
        # The folder and those above it, each once.
        while(NOT dir STREQUAL "" AND NOT dir IN_LIST dirs)
            list(APPEND dirs "${dir}")
            get_filename_component(dir "${dir}" DIRECTORY)
        endwhile()
    endif()
    string(REPLACE "$" "$$" source "${STAGE}/${f}")
    string(APPEND install "File \"${source}\"\n")
    nsis_path(win "${f}")
    string(APPEND uninstall "Delete \"$INSTDIR\\${win}\"\n")
endforeach()

# Deepest first: a longer path sorts after its parent, so reversed it comes before it.
list(SORT dirs)
list(REVERSE dirs)
foreach(dir IN LISTS dirs)
    nsis_path(win_dir "${dir}")
    string(APPEND uninstall "RMDir \"$INSTDIR\\${win_dir}\"\n")
endforeach()

file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/install_files.nsh "${install}")
file(WRITE ${WORK}/uninstall_files.nsh "${uninstall}")

set(defines "")
if(WIC)
    # Stripped like the programs; the zip does not carry it (it needs registering).
    execute_process(COMMAND ${STRIP} -o ${WORK}/quillane_wic.dll ${WIC} COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND defines -DWIC_DLL=${WORK}/quillane_wic.dll)
endif()

# Reproducible as it is: with SetDateSave off the installer holds no file times, and its
# header's time is that of Debian's stub, fixed for a given nsis package.
file(REMOVE ${OUT})
execute_process(
    COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${VERSION} -DOUTFILE=${OUT}
            -DICON=${ICON} -DFILES_NSH=${WORK}/install_files.nsh
            -DUNFILES_NSH=${WORK}/uninstall_files.nsh ${defines} ${NSI}
    COMMAND_ERROR_IS_FATAL ANY)
