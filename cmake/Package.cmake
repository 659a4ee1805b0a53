# The Debian package: `cmake --build build --target package` (or `cpack` in the build folder) writes
# quillmoor_VERSION_ARCH.deb with what `cmake --install` installs. The runtime libraries' packages are
# found by dpkg-shlibdeps from the binaries; nothing the lab or the tests use goes in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmoor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillmoor developers <dev@quillmoor.test>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "setup wizard for IP cameras on the local network")
# The summary is the synopsis line; this is the extended description (CPack indents it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillmoor finds the IP cameras on the local network by UDP broadcast searches
and leads through setting one up: network settings that fit the computer in one
click, the camera's wireless network, a check of its dynamic DNS account and of
its reachability from the Internet, and port mappings in a UPnP IGD router.

An advanced window lists every camera found beside the computer's network,
edits any camera's name, addresses and ports, and uploads new firmware.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillmoor.test/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The package installs below /usr whatever the build folder's own prefix: the program finds its library
# folder relative to itself.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
