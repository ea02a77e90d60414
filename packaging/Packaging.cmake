# Installed layout and the Debian package.
#   bin/                                velmora, velmora-cli, velmora-sim (Windows: one folder
#                                       with the DLLs, platforms/ and styles/; Windows.cmake)
#   share/velmora/                      device.ini, language.ini (beside the programs on Windows)
#   share/applications, metainfo, icons the desktop entry, AppStream data, icons
#   share/man/man1                      the manual pages
#   share/doc/velmora                   serial access notes, copyright, changelog
# The PNG icons are committed; after changing velmora.svg render them again with
#   rsvg-convert -w 48 -h 48 packaging/icons/velmora.svg -o packaging/icons/velmora-48.png
# (and 128 for velmora-128.png).

set(VELMORA_HOMEPAGE "https://velmora.example" CACHE STRING
    "The project's web address; the AppStream screenshot is docs/window-en-read.png below it")
set(VELMORA_RELEASE_DATE "2024-06-01")
set(VELMORA_MAINTAINER "Velmora developers <velmora@velmora.example>")
set(pkg ${CMAKE_CURRENT_LIST_DIR})
set(gen ${CMAKE_BINARY_DIR}/packaging)

install(FILES ${VELMORA_DATA_FILES} DESTINATION ${VELMORA_INSTALL_DATADIR})

if(NOT WIN32)
    install(FILES ${pkg}/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    configure_file(${pkg}/io.velmora.Velmora.metainfo.xml.in
        ${gen}/io.velmora.Velmora.metainfo.xml @ONLY)
    install(FILES ${gen}/io.velmora.Velmora.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    set(icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
    install(FILES ${pkg}/icons/velmora.svg DESTINATION ${icons}/scalable/apps)
    foreach(px 48 128)
        install(FILES ${pkg}/icons/velmora-${px}.png DESTINATION ${icons}/${px}x${px}/apps
            RENAME velmora.png)
    endforeach()

    # Manual pages and the changelog go in compressed, as Debian has them; -n keeps the
    # package reproducible.
    find_program(VELMORA_GZIP gzip REQUIRED)
    set(VELMORA_MAN_DATADIR ${CMAKE_INSTALL_FULL_DATADIR}/velmora)
    set(compressed)
    foreach(page velmora.1 velmora-cli.1 velmora-sim.1)
        configure_file(${pkg}/man/${page} ${gen}/${page} @ONLY)
        list(APPEND compressed ${gen}/${page})
    endforeach()
    configure_file(${pkg}/changelog.in ${gen}/changelog @ONLY)
    list(APPEND compressed ${gen}/changelog)
    set(outputs)
    foreach(file ${compressed})
        add_custom_command(OUTPUT ${file}.gz
            COMMAND ${VELMORA_GZIP} -9 -n -c ${file} > ${file}.gz
            DEPENDS ${file} VERBATIM)
        list(APPEND outputs ${file}.gz)
    endforeach()
    add_custom_target(velmora_packaging_files ALL DEPENDS ${outputs})
    install(FILES ${gen}/velmora.1.gz ${gen}/velmora-cli.1.gz ${gen}/velmora-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    set(docdir ${CMAKE_INSTALL_DATADIR}/doc/velmora)
    install(FILES ${pkg}/README.Debian ${pkg}/copyright ${gen}/changelog.gz DESTINATION ${docdir})
endif()

# The Windows folder: the Qt and compiler runtime DLLs beside the executables.
if(WIN32)
    include(${pkg}/Windows.cmake)
endif()

# The Debian package: cmake --build BUILD --target package (see README, "Install"); for Windows
# a zip of the installed folder.
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
    set(CPACK_PACKAGE_FILE_NAME Velmora-${PROJECT_VERSION}-win64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora developers")
set(CPACK_PACKAGE_CONTACT ${VELMORA_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read, write and erase 24Cxx serial EEPROMs")
# Debian wants the long description's lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora reads, writes and erases serial I2C EEPROM chips of the 24Cxx
family (24C01 to 24C512) through a programmer adapter on a serial port:
back up a chip into a hex dump, patch a few bytes, write a saved dump back,
or wipe a chip.
The package holds the window (German and English), velmora-cli for shells
and scripts (raw binary, Intel HEX and Velmora dump files), and velmora-sim,
a simulated adapter on a pseudo-terminal for trying both without hardware.")
# The Windows zip and installer hold the folder itself.
if(NOT WIN32)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELMORA_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VELMORA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
