# The Debian package: `cpack -G DEB` in the build folder writes vurd_<version>_<arch>.deb for
# Debian 12, installed under /usr (whatever CMAKE_INSTALL_PREFIX says) and removed by apt again.
set(VURD_PACKAGE_MAINTAINER "Vurd developers <vurd@users.noreply.github.com>"
    CACHE STRING "Maintainer field of the Debian package")

# The files Debian wants of every package: the copyright and the changelog, compressed. The
# changelog's first entry names the version of the project (checked by the package tests).
set(VURD_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vurd)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" sh ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
          ${CMAKE_BINARY_DIR}/package/changelog.gz
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog VERBATIM)
add_custom_target(vurd_package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
        DESTINATION ${VURD_PACKAGE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vurd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vurd developers")
set(CPACK_PACKAGE_CONTACT "${VURD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop front end to a PGP 2.x style engine over GnuPG")
# Lines of the extended description as Debian shows them (under 80 characters each).
set(CPACK_PACKAGE_DESCRIPTION
    "Vurd puts a window, menus and two key lists in front of a PGP 2.x style
command-line engine that carries out its work with GnuPG. It encrypts and
signs files or the clipboard text, decrypts them (recognising ASCII armor by
itself), and manages key rings: list, add, sign, check, edit, extract,
remove, revoke and generate keys.

Every request runs as a small job in a terminal window, where the engine asks
for pass phrases and confirmations. Started with a file name, Vurd decrypts or
encrypts that file and ends.")
# Installed as root under /usr; the install prefix is put in with DESTDIR, so that files that
# name installed paths (the desktop entry) name /usr and not the staging folder.
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VURD_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries (Qt 6, the C++ runtime, libgcrypt, OpenSSL's libcrypto and libsodium for pgp's checks) come
# from dpkg-shlibdeps; the programs that the jobs run are named here: gpg under our pgp, and a
# terminal for the job window.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnupg, xterm | x-terminal-emulator")
# The default xterm console draws with DejaVu Sans Mono. In a Wayland session without an X server
# the window needs Qt's Wayland plugin, and the jobs a Wayland terminal.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnupg1, fonts-dejavu-core, qt6-wayland, foot")
# The sound of the about box plays through one of these.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "alsa-utils | pulseaudio-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
