# Installation and the Debian package: the launcher, the seven viewers and
# glimpy-tool in bin/, the desktop entry with its icon and the AppStream
# metainfo, the man pages, the example script and the documentation, and
# the camera's udev rule where the tree has one.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/identity.cmake)

set(GLIMPY_PACKAGE_VERSION 0.20131007)
set(GLIMPY_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(GLIMPY_FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(GLIMPY_VIEWERS "")
foreach(tag ${GLIMPY_PROFILES})
  list(APPEND GLIMPY_VIEWERS glimpy-${tag})
endforeach()
install(TARGETS glimpy ${GLIMPY_VIEWERS} glimpy-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS glimpy-pictures glimpy-video LIBRARY DESTINATION ${GLIMPY_MODULES_DIR})

install(FILES ${GLIMPY_PACKAGING}/glimpy.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        PERMISSIONS ${GLIMPY_FILE_PERMISSIONS})
install(FILES ${GLIMPY_PACKAGING}/glimpy.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        PERMISSIONS ${GLIMPY_FILE_PERMISSIONS})
install(FILES ${GLIMPY_IDENTITY_DIR}/${GLIMPY_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo PERMISSIONS ${GLIMPY_FILE_PERMISSIONS})
install(FILES ${PROJECT_SOURCE_DIR}/examples/glimpy.cmd ${PROJECT_SOURCE_DIR}/examples/keep-snapshots.cmd
        ${GLIMPY_PACKAGING}/glimpy-serve.service DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PERMISSIONS ${GLIMPY_FILE_PERMISSIONS})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${GLIMPY_IDENTITY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        PERMISSIONS ${GLIMPY_FILE_PERMISSIONS})
if(EXISTS ${GLIMPY_PACKAGING}/70-glimpy-camera.rules)
  install(FILES ${GLIMPY_PACKAGING}/70-glimpy-camera.rules DESTINATION lib/udev/rules.d
          PERMISSIONS ${GLIMPY_FILE_PERMISSIONS})
endif()

# Man pages and the changelog go compressed, as Debian has them, made when
# they are installed; each viewer's page is a link to the viewers' one.
set(GLIMPY_LINK_DIR ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${GLIMPY_LINK_DIR})
foreach(viewer ${GLIMPY_VIEWERS})
  file(CREATE_LINK glimpy.1.gz ${GLIMPY_LINK_DIR}/${viewer}.1.gz SYMBOLIC)
  install(FILES ${GLIMPY_LINK_DIR}/${viewer}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
function(glimpy_install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  install(CODE "
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
    file(MAKE_DIRECTORY \"\${dir}\")
    message(STATUS \"Installing: \${dir}/${name}.gz\")
    execute_process(COMMAND gzip -9 -n -c \"${source}\" OUTPUT_FILE \"\${dir}/${name}.gz\" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"cannot compress ${source}\")
    endif()
    file(CHMOD \"\${dir}/${name}.gz\" PERMISSIONS ${GLIMPY_FILE_PERMISSIONS})")
endfunction()
glimpy_install_gzipped(${GLIMPY_PACKAGING}/glimpy.1 ${CMAKE_INSTALL_MANDIR}/man1)
glimpy_install_gzipped(${GLIMPY_PACKAGING}/glimpy-tool.1 ${CMAKE_INSTALL_MANDIR}/man1)
glimpy_install_gzipped(${GLIMPY_IDENTITY_DIR}/changelog ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB (or the target `package`): glimpy_VERSION_ARCH.deb, its
# dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimpy)
set(CPACK_PACKAGE_VERSION ${GLIMPY_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "${GLIMPY_PUBLISHER}")
set(CPACK_PACKAGE_CONTACT "${GLIMPY_PUBLISHER} <${GLIMPY_CONTACT}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "webcam viewer and snapshot tool for UVC cameras")
set(CPACK_PACKAGE_DESCRIPTION "GLIMPY shows the live Motion-JPEG picture of a USB Video Class camera,
decoded with its own JPEG decoder, and takes snapshots of it: a bitmap, a
JPEG file re-encoded with its own encoder, and the answer of a REXX script.
There are seven viewers, one per picture size, and glimpy-tool, which takes
snapshots without a window and runs the capture, the decoder and the
encoder from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
