# What `cmake --install` puts under the prefix: the tarn command, its modules, its session bus
# files and its man page, the JSON library (values, the platform basics it needs, the reader and
# writer) as static libraries with their headers, a CMake package (find_package(Tarn), then link
# Tarn::json) and tarn.pc, and the application's scripting definition and entitlements under
# share/tarn/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Headers go under include/tarn/, so that consumers keep writing "values/Value.h" and
# "JSON3/TarnJsonParser.h" without folders of such general names landing in include/ itself.
set(TARN_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tarn)
set(TARN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarn)

install(TARGETS tarn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The fetch module, where tarn looks for it: ../LIBDIR/tarn/ from its own folder.
install(TARGETS tarn-fetch LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tarn)
# The bus module beside it, the interface file that clients and tools read, and the activation
# file with which the session bus starts the installed tarn on the first call. The activation
# file names the command by the prefix it is installed under, so the install step writes it.
install(TARGETS tarn-bus LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tarn)
install(FILES ${PROJECT_BINARY_DIR}/share/dbus-1/interfaces/org.tarn.Tarn1.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
install(CODE "
  set(TARN_COMMAND \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarn\")
  set(service \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/org.tarn.Tarn1.service\")
  message(STATUS \"Installing: \${service}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/app/org.tarn.Tarn1.service.in\" \"\${service}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${service}\")
")

set_target_properties(tarn_values PROPERTIES EXPORT_NAME values)
set_target_properties(tarn_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(tarn_json PROPERTIES EXPORT_NAME json)
install(TARGETS tarn_values tarn_platform tarn_json EXPORT TarnTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${TARN_INSTALL_INCLUDEDIR})

# The public headers only: what detail/, impl/, grammar/ and reading/ hold, and the hash the
# library's sources share, are the library's own, and no public header names them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/values ${PROJECT_SOURCE_DIR}/JSON3
  DESTINATION ${TARN_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h" PATTERN detail EXCLUDE
  PATTERN impl EXCLUDE PATTERN grammar EXCLUDE PATTERN reading EXCLUDE PATTERN ByteHash.h EXCLUDE)
# Of the platform layer, only the basics that the reader and writer use.
install(FILES
  ${PROJECT_SOURCE_DIR}/platform/SystemLog.h
  ${PROJECT_SOURCE_DIR}/platform/AssertionHandler.h
  ${PROJECT_SOURCE_DIR}/platform/MemoryCache.h
  ${PROJECT_SOURCE_DIR}/platform/ClassRegistry.h
  ${PROJECT_BINARY_DIR}/generated/platform/Version.h
  DESTINATION ${TARN_INSTALL_INCLUDEDIR}/platform)

install(EXPORT TarnTargets NAMESPACE Tarn:: DESTINATION ${TARN_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarnConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TarnConfig.cmake INSTALL_DESTINATION ${TARN_INSTALL_CMAKEDIR})
# Before 1.0 a new minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarnConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarnConfig.cmake ${PROJECT_BINARY_DIR}/TarnConfigVersion.cmake
  DESTINATION ${TARN_INSTALL_CMAKEDIR})

# tarn.pc names the prefix it is installed under, which is known only when installing
# (`cmake --install --prefix`, or the package's /usr); so the install step writes it, straight
# into place, so that installs running side by side never share a file.
install(CODE "
  set(PROJECT_VERSION ${PROJECT_VERSION})
  set(TARN_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(TARN_INSTALL_INCLUDEDIR ${TARN_INSTALL_INCLUDEDIR})
  set(tarn_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/tarn.pc\")
  message(STATUS \"Installing: \${tarn_pc}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/tarn.pc.in\" \"\${tarn_pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${tarn_pc}\")
")

# The man page, with the version filled in, gzipped as Debian keeps man pages.
set(TARN_MAN_PAGE ${PROJECT_BINARY_DIR}/app/tarn.1)
configure_file(${PROJECT_SOURCE_DIR}/app/tarn.1.in ${TARN_MAN_PAGE} @ONLY)
add_custom_command(OUTPUT ${TARN_MAN_PAGE}.gz
  COMMAND gzip -9 -n -f -k ${TARN_MAN_PAGE}
  DEPENDS ${TARN_MAN_PAGE}
  COMMENT "Compressing the man page")
add_custom_target(tarn_man_page ALL DEPENDS ${TARN_MAN_PAGE}.gz)
install(FILES ${TARN_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/app/Tarn.sdef ${PROJECT_SOURCE_DIR}/app/Tarn.entitlements
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tarn)
