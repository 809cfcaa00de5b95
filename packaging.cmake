# The Debian package: cpack -G DEB in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does both).
set(CPACK_PACKAGE_NAME schallwarte)
set(CPACK_PACKAGE_VENDOR "The Schallwarte developers")
set(CPACK_PACKAGE_CONTACT "The Schallwarte developers <schallwarte@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "noise monitor that records every loud event")
set(CPACK_PACKAGE_DESCRIPTION
    "Schallwarte asks a sound-level meter on a serial line for a reading twice a second and\n"
    "shows the level in dB(A). When the level stays above a threshold, it records the\n"
    "computer's audio input and saves each loud event as a numbered WAV file.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' own dependencies come from dpkg-shlibdeps; the rest are
# what no library names: the faces the window falls back to, Python for the
# meter simulator, and a sound server to record from.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-dejavu-extra")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pulseaudio | pipewire-pulse")
# The package's own libraries: lets dpkg-shlibdeps see past them, and runs
# ldconfig on install and removal.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

include(CPack)
