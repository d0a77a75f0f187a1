# The Debian package: `cpack` in the build folder writes vantrel_VERSION_ARCH.deb
# (the program) and, when the Qt Designer plugin was built,
# vantrel-designer_VERSION_ARCH.deb (the component pack for Qt Designer, kept
# apart so the program does not pull in Qt Designer's libraries).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR "QZ")
set(CPACK_PACKAGE_CONTACT "Vantrel developers <vantrel@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Choose a JPEG quality by eye and by file size")
set(CPACK_PACKAGE_DESCRIPTION
  "Vantrel opens a picture and writes it as JPEG at eight qualities, shown\n\
side by side with their sizes in bytes, and large at the quality on a\n\
slider. Crop it, then save exactly the file you looked at.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.example.com/vantrel")
# Real dependencies, read off the binaries by dpkg-shlibdeps; the picture
# library is found in its private folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_VANTREL_PACKAGE_NAME vantrel)
set(CPACK_DEBIAN_DESIGNER_PACKAGE_NAME vantrel-designer)
set(CPACK_DEBIAN_DESIGNER_PACKAGE_DEPENDS vantrel)
set(CPACK_COMPONENT_DESIGNER_DESCRIPTION "Vantrel's component pack for Qt Designer (group \"QZ\")")
set(CPACK_COMPONENT_VANTREL_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
include(CPack)
