# Where `cmake --install` puts the programs and their manual pages, and the
# packages that CPack makes of them: a .deb and a .tar.gz on Linux, a .zip
# for Windows. Nothing here needs the tests, so BUILD_TESTING=OFF builds the
# same packages.

include(GNUInstallDirs)

install(TARGETS qlnpack qlnunpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/qlnpack.1 man/qlnunpack.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(QLN_PACKAGE_CONTACT "qln developers <qln@example.org>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME qln)
set(CPACK_PACKAGE_VENDOR "qln developers")
set(CPACK_PACKAGE_CONTACT "${QLN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines short enough for package managers to show them as they are.
set(CPACK_PACKAGE_DESCRIPTION "qlnunpack turns a binary string table (.qln) into a text\n\
listing (.txt) that can be edited in any text editor, and qlnpack\n\
packs the listing into the table again. A table that qlnpack wrote\n\
comes back byte for byte.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies on the C and C++ runtime, read from the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
