# The Debian package of everything `cmake --install` installs, built by scripts/package with
# CPack. Its name and version are the project's; dpkg-shlibdeps declares the libraries the tarn
# command links (ICU, libcurl, OpenSSL's libcrypto, the C++ runtime) at the versions this
# Debian has.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarn)
set(CPACK_PACKAGE_VENDOR "Tarn developers")
set(CPACK_PACKAGE_CONTACT "Tarn developers <tarn@tarn.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "JSON commands for AppleScript values, and their JSON library")
set(CPACK_PACKAGE_DESCRIPTION
  "tarn turns a record or list in AppleScript source syntax into pretty-printed JSON, reads JSON \
text into a record or list, and fetches JSON over HTTP. The package also holds its streaming JSON \
reader and writer as static C++20 libraries with headers, a CMake package (find_package(Tarn), \
target Tarn::json) and a pkg-config file (tarn).")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The command goes stripped; the build folder keeps its debug information.
set(CPACK_STRIP_FILES ON)
include(CPack)
