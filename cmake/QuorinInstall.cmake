# What `cmake --install` puts in place: the component's static libraries and public headers,
# the CMake package (find_package(Quorin) gives Quorin::quorin) and quorin.pc, the client with
# its man page and bash completion, and the notices. The package needs Qt Core, SQLite and
# libpq of whoever uses it, never GoogleTest or Qt Widgets. The Debian package (cpack -G DEB)
# holds the same files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(quorin_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quorin)
# The component and what it links privately: a static library passes those on to the program.
set(quorin_libraries quorin quorin_postgres quorin_sqlite quorin_db quorin_location quorin_runtime)

set_target_properties(quorin PROPERTIES EXPORT_NAME quorin)
install(TARGETS ${quorin_libraries} EXPORT QuorinTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
          ${QUORIN_PUBLIC}/Classes.h
          ${QUORIN_PUBLIC}/DB.h
          ${QUORIN_PUBLIC}/Exceptions.h
          ${QUORIN_PUBLIC}/Figures.h
          ${QUORIN_PUBLIC}/Quorin.h
          ${QUORIN_PUBLIC}/Table.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorin)
install(EXPORT QuorinTargets NAMESPACE Quorin:: DESTINATION ${quorin_package_dir})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorinConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QuorinConfig.cmake
                              INSTALL_DESTINATION ${quorin_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorinConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorinConfig.cmake ${PROJECT_BINARY_DIR}/QuorinConfigVersion.cmake
        DESTINATION ${quorin_package_dir})

# pkg-config: static libraries only, so every library and option goes into Libs.
set(quorin_pc_libs "-L\${libdir}")
foreach(library IN LISTS quorin_libraries)
  string(APPEND quorin_pc_libs " -l${library}")
endforeach()
get_property(quorin_engine_symbols GLOBAL PROPERTY QUORIN_ENGINE_SYMBOLS)
foreach(symbol IN LISTS quorin_engine_symbols)
  string(APPEND quorin_pc_libs " -Wl,--require-defined=${symbol}")
endforeach()
file(RELATIVE_PATH quorin_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorin.pc.in ${PROJECT_BINARY_DIR}/quorin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(quorin_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorin)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${quorin_doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${quorin_doc_dir} RENAME copyright)

if(QUORIN_BUILD_CLI)
  # It links no library of ours dynamically: no run path of Qt's project setup.
  set_target_properties(quorin_cli PROPERTIES INSTALL_RPATH "")
  install(TARGETS quorin_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/cli/quorin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/cli/quorin.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME quorin)
endif()

# The package of a build directory, after the install rules it packs.
if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_PACKAGE_NAME quorin)
  set(CPACK_PACKAGE_VENDOR "The Quorin developers")
  set(CPACK_PACKAGE_CONTACT "The Quorin developers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_DESCRIPTION
      "The TQuorin component (a C++ library on Qt Core, SQLite and libpq) with its headers and CMake and pkg-config files, and the command-line client quorin.")
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # The client's shared libraries, found by dpkg-shlibdeps; the headers and the static
  # libraries need the development packages that the CMake package finds again.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-base-dev, libsqlite3-dev, libpq-dev")
  set(CPACK_SOURCE_GENERATOR TGZ)
  set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/build[^/]*/" "/data/")
  include(CPack)
endif()
