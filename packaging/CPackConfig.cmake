# Packages: on Windows a zip of the one folder that install makes; elsewhere
# a tarball and a Debian package.  cmake --build build && cpack --config build/CPackConfig.cmake
set(CPACK_PACKAGE_NAME rnd)
set(CPACK_PACKAGE_VENDOR "The rnd developers")
# The project has no mail address of its own yet; lintian says so of this one.
set(CPACK_PACKAGE_CONTACT "The rnd developers <rnd@invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "writes a randomised session file for a session player")
set(CPACK_PACKAGE_DESCRIPTION
    "rnd writes one session file, rnd.nps, for a session player that loads XML-like\n"
    "session files with the root element npsession. The session has a tone track\n"
    "whose beat frequency jumps to a new random value every few seconds, with a\n"
    "carrier that follows it, and a strobe track that follows the same beat.\n"
    "Options set the ranges, the carrier formula, the length and the seed, and\n"
    "--plot also draws the session as an SVG picture.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})  # no ';' in the text
set(CPACK_PACKAGE_HOMEPAGE_URL "")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The first Debian package of this version: rnd_1.1-1_amd64.deb, whose
  # changelog is changelog.Debian.gz.
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps (Debian's dpkg-dev) finds what the program links.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
