# Where `cmake --install` puts the programs and their manual pages, and the
# packages that CPack makes of them: a .deb and a .tar.gz on Linux, a .zip
# and an installer for Windows. Nothing here needs the tests, so BUILD_TESTING=OFF builds the
# same packages.

include(GNUInstallDirs)

install(TARGETS qlnpack qlnunpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages name the version that project() gives.
foreach(page qlnpack.1 qlnunpack.1)
  configure_file(man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(QLN_PACKAGE_CONTACT "qln developers <qln@example.org>"
    CACHE STRING "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME qln)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qln developers")
set(CPACK_PACKAGE_CONTACT "${QLN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines short enough for package managers to show them as they are.
set(CPACK_PACKAGE_DESCRIPTION "qlnunpack turns a binary string table (.qln) into a text\n\
listing (.txt) that can be edited in any text editor, and qlnpack\n\
packs the listing into the table again. A table that qlnpack wrote\n\
comes back byte for byte. Both also read and write gettext's PO\n\
catalogs and spreadsheets (CSV, TSV and Excel workbooks), and check a\n\
translation's placeholders and tags against its original.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # The installer, which `cpack -G NSIS` makes with CPack's NSIS generator
  # from our own script, cmake/NSIS.template.in: CPack's own leaves PATH
  # alone in a silent install.
  set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY qln)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

# Debian's copyright file (machine-readable format 1.0) of the LICENSE text:
# its body without the title and copyright lines, each line indented by one
# space and each empty line written as " .".
if(NOT WIN32)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" ignored "${licence}")
  set(QLN_COPYRIGHT "${CMAKE_MATCH_1}")
  string(FIND "${licence}" "Permission is hereby granted" body_start)
  string(SUBSTRING "${licence}" ${body_start} -1 body)
  string(STRIP "${body}" body)
  string(REPLACE "\n\n" "\n.\n" body "${body}")
  string(REPLACE "\n" "\n " body "${body}")
  set(QLN_LICENSE_BODY " ${body}")
  configure_file(cmake/debian-copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies on the C and C++ runtime, read from the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
