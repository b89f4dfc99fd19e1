# The Debian package, built by CPack from the install rules of cmake/Install.cmake:
# corvella-player_<version>_<arch>.deb, version from project(VERSION ...).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvella-player)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "CorvellaPlayer developers")
set(CORVELLA_PACKAGE_MAINTAINER "CorvellaPlayer developers <maintainers@corvella-player.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${CORVELLA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for meetings recorded by the Corvella conference system")
# Debian wants the long description in lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "CorvellaPlayer plays back meetings recorded by the Corvella screen-sharing and"
  "conference system: every participant's shared screen with the remote mouse"
  "cursor, in step with the meeting's sound, with pause, seek and volume. It can"
  "also play a meeting while it streams in from a recording server."
  ""
  "Recordings (*.icm) open from the file manager. The tools corvella-inspect and"
  "corvella-mkrec show what a recording holds and write test recordings.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries the programs link come from dpkg-shlibdeps. What Qt loads as plugins is not linked:
# the platform plugins (no window without them) and the SVG icon engine (the window icon).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
# They own the databases the desktop entry, the MIME type and the icons are registered in, and
# their dpkg triggers refresh them when this package adds or removes its files, so the package
# needs no maintainer scripts of its own.
# Qt's own texts (the Open dialog's buttons) come translated from qt6-translations-l10n; the
# recordings come from Korean desktops, and their nicks are boxes without a CJK font. TLS streams
# are checked against the system's certificate authorities, which ca-certificates puts in place.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "shared-mime-info, desktop-file-utils, hicolor-icon-theme, qt6-translations-l10n, fonts-noto-cjk, ca-certificates")

include(CPack)
