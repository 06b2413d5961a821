# `cpack -G DEB` builds a Debian package of what `cmake --install` puts in place: the program, the
# desktop entry, icon, metainfo, man page and the demo lecture.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME tessaly)
set(CPACK_PACKAGE_VENDOR "The Tessaly developers")
set(CPACK_PACKAGE_CONTACT "Tessaly Maintainers <maintainers@tessaly.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian shows the extended description as it is: lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "Tessaly makes one MP4 video of a lecture from the slide stream that a
lecture-capture web player publishes and the recording of the talk: every
slide is shown from its start until the next one, with the recording's
sound. It has a window and the command `tessaly compose` for scripts.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tessaly.org")
# The libraries the program links come from dpkg-shlibdeps; what Qt loads at run time does not show
# there: the platform plugins for the window, and the D-Bus service behind notifications.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The slides are read in English always: without its data every run with slide text would fail.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, tesseract-ocr-eng")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg")

# Debian's documentation of a package: its copyright in the machine-readable form, which points at
# the system's copy of the GPL, and its changelog, compressed as policy asks (-n: the same bytes on
# every build).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tessaly)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
add_custom_target(tessaly_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tessaly)

include(CPack)
