# The Debian package of both programs and their manual pages: cpack -G DEB in
# the build directory. Name, version and description come from project().
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
    "kalvex removes one rumor file from a BBS text directory and renumbers the rest; listtrim removes the first entry of the one-liner list and its companion file and renumbers the rest. Both are run by the sysop from a shell, a script or cron, and report a failure as one line on standard output and in their exit status.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The ${PROJECT_NAME} project")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Only the C and C++ runtime libraries, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
