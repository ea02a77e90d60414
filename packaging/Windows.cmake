# The DLLs the Windows programs load, installed beside them: windeployqt does not run in a cross
# build, and taking only these keeps OpenGL, image formats and test modules out of the folder.
#   ./                  velmora.exe, velmora-cli.exe, the INI files, Qt6Core/Gui/Widgets.dll,
#                       libstdc++-6, libgcc_s_seh-1 and libwinpthread-1 (the compiler's runtime)
#   platforms/          qwindows.dll (without it the window program does not start)
#   styles/             qwindowsvistastyle.dll (the native look)
set(velmora_qt_dlls $<TARGET_FILE:Qt6::Core>)
if(VELMORA_BUILD_GUI)
    list(APPEND velmora_qt_dlls $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>)
endif()
install(FILES ${velmora_qt_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR})

# The shared Qt keeps the runtime of the compiler it was built with in its bin/, beside its DLLs.
get_target_property(velmora_qt_core Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT velmora_qt_core)
    get_target_property(velmora_qt_core Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(velmora_qt_bin ${velmora_qt_core} DIRECTORY)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    if(NOT EXISTS ${velmora_qt_bin}/${dll})
        message(FATAL_ERROR "${dll} is not in ${velmora_qt_bin}: the Qt for Windows must bring "
            "the runtime of the compiler that built it")
    endif()
    install(FILES ${velmora_qt_bin}/${dll} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

if(VELMORA_BUILD_GUI)
    install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>
        DESTINATION ${CMAKE_INSTALL_BINDIR}/platforms)
    install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>
        DESTINATION ${CMAKE_INSTALL_BINDIR}/styles)
endif()

# The installer (cpack -G NSIS, Debian's nsis): a 64-bit installer, so it runs where the programs
# run, into Program Files, with a Start-menu entry for the window and an uninstaller.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Velmora)
set(CPACK_NSIS_PACKAGE_NAME Velmora)
set(CPACK_NSIS_DISPLAY_NAME Velmora)
set(CPACK_PACKAGE_EXECUTABLES velmora Velmora)
set(CPACK_NSIS_INSTALLED_ICON_NAME velmora.exe)
# The licence page shows the LICENSE file at the top of the source tree; without one (no licence
# has been chosen yet) the installer has no licence page rather than CPack's placeholder text.
if(EXISTS ${CMAKE_SOURCE_DIR}/LICENSE)
    set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
else()
    set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
endif()
