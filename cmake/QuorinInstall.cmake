# What `cmake --install` puts in place, in components that are the Debian packages (cpack -G
# DEB): `client` (package quorin: the client with its man page and bash completion),
# `development` (package libquorin-dev: the component's libraries and public headers, the CMake
# package (find_package(Quorin) gives Quorin::quorin) and quorin.pc) and, in a shared build,
# `runtime` (package libquorin1: libquorin.so.1). Each has the notices. The static libraries
# need Qt Core and libpq of whoever uses them, and SQLite only where the system's is linked (a
# private copy is installed as one more static library); the shared one needs Qt Core alone.
# Never GoogleTest or Qt Widgets.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(quorin_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quorin)
if(BUILD_SHARED_LIBS)
  set(quorin_libraries quorin_shared)
  install(TARGETS quorin_shared EXPORT QuorinTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
else()
  # The component and what it links privately: a static library passes those on to the program.
  set(quorin_libraries quorin quorin_postgres quorin_sqlite quorin_db quorin_engine quorin_location quorin_runtime quorin_core)
  if(QUORIN_SQLITE_BUNDLED)
    list(APPEND quorin_libraries quorin_sqlite3)
  endif()
  set_target_properties(quorin PROPERTIES EXPORT_NAME quorin)
  install(TARGETS ${quorin_libraries} EXPORT QuorinTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
install(FILES
          ${QUORIN_PUBLIC}/Classes.h
          ${QUORIN_PUBLIC}/DB.h
          ${QUORIN_PUBLIC}/DBEngine.h
          ${QUORIN_PUBLIC}/Exceptions.h
          ${QUORIN_PUBLIC}/Export.h
          ${QUORIN_PUBLIC}/Figures.h
          ${QUORIN_PUBLIC}/Quorin.h
          ${QUORIN_PUBLIC}/Table.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorin COMPONENT development)
install(EXPORT QuorinTargets NAMESPACE Quorin:: DESTINATION ${quorin_package_dir} COMPONENT development)

set(quorin_config_dependencies "find_dependency(Qt6 COMPONENTS Core)\n")
if(NOT BUILD_SHARED_LIBS)
  if(QUORIN_SQLITE_BUNDLED)
    string(APPEND quorin_config_dependencies "find_dependency(Threads)\n")
  else()
    string(APPEND quorin_config_dependencies "find_dependency(SQLite3)\n")
  endif()
  string(APPEND quorin_config_dependencies "find_dependency(PostgreSQL)\n")
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuorinConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QuorinConfig.cmake
                              INSTALL_DESTINATION ${quorin_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorinConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorinConfig.cmake ${PROJECT_BINARY_DIR}/QuorinConfigVersion.cmake
        DESTINATION ${quorin_package_dir} COMPONENT development)

# pkg-config: the static libraries pass on every library and option in Libs.
set(quorin_pc_libs "-L\${libdir}")
set(quorin_pc_requires "Qt6Core")
if(BUILD_SHARED_LIBS)
  string(APPEND quorin_pc_libs " -lquorin")
else()
  foreach(library IN LISTS quorin_libraries)
    string(APPEND quorin_pc_libs " -l${library}")
  endforeach()
  # Every object that the exported targets have the linker keep (the engines', the request
  # trace's), so that the two ways of linking keep the same.
  set(quorin_pc_kept "")
  foreach(library IN LISTS quorin_libraries)
    get_target_property(options ${library} INTERFACE_LINK_OPTIONS)
    foreach(option IN LISTS options)
      if(option MATCHES "^LINKER:--require-defined=(.+)$")
        list(APPEND quorin_pc_kept ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES quorin_pc_kept)
  foreach(symbol IN LISTS quorin_pc_kept)
    string(APPEND quorin_pc_libs " -Wl,--require-defined=${symbol}")
  endforeach()
  string(APPEND quorin_pc_requires " libpq")
  if(QUORIN_SQLITE_BUNDLED)
    string(APPEND quorin_pc_libs " -lpthread -lm")
  else()
    string(APPEND quorin_pc_requires " sqlite3")
  endif()
endif()
file(RELATIVE_PATH quorin_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorin.pc.in ${PROJECT_BINARY_DIR}/quorin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The notices of each package, the change logs compressed as Debian keeps them.
set(QUORIN_PACKAGE_MAINTAINER "Quorin developers <quorin@example.org>" CACHE STRING
    "The Maintainer of the Debian packages (a name and an address)")
string(TIMESTAMP quorin_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(quorin_notes ${PROJECT_BINARY_DIR}/package-notes)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in ${quorin_notes}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${quorin_notes}/changelog.gz ${quorin_notes}/changelog.Debian.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/CHANGELOG.md > ${quorin_notes}/changelog.gz
  COMMAND gzip -9nc ${quorin_notes}/changelog.Debian > ${quorin_notes}/changelog.Debian.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${quorin_notes}/changelog.Debian VERBATIM)
add_custom_target(quorin_package_notes ALL DEPENDS ${quorin_notes}/changelog.gz ${quorin_notes}/changelog.Debian.gz)
set(quorin_component_packages client:quorin development:libquorin-dev)
if(BUILD_SHARED_LIBS)
  list(APPEND quorin_component_packages runtime:libquorin${PROJECT_VERSION_MAJOR})
endif()
foreach(component_package IN LISTS quorin_component_packages)
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${quorin_notes}/changelog.gz ${quorin_notes}/changelog.Debian.gz
          DESTINATION ${doc_dir} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} RENAME copyright COMPONENT ${component})
  # Packages of this project's own build, not uploads to Debian: no bug of Debian to close.
  file(WRITE ${quorin_notes}/${package}.overrides "${package}: initial-upload-closes-no-bugs\n")
  install(FILES ${quorin_notes}/${package}.overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${package} COMPONENT ${component})
endforeach()

if(QUORIN_BUILD_CLI)
  # They link no library of ours dynamically: no run path of Qt's project setup.
  set_target_properties(quorin_cli quorin_client PROPERTIES INSTALL_RPATH "")
  install(TARGETS quorin_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
  install(TARGETS quorin_client RUNTIME DESTINATION ${QUORIN_CLIENT_DIR} COMPONENT client)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/cli/quorin.1.gz
    COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/cli/quorin.1 > ${PROJECT_BINARY_DIR}/cli/quorin.1.gz
    DEPENDS ${PROJECT_BINARY_DIR}/cli/quorin.1 quorin_cli_docs VERBATIM)
  add_custom_target(quorin_man_page ALL DEPENDS ${PROJECT_BINARY_DIR}/cli/quorin.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/cli/quorin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
  install(FILES ${PROJECT_BINARY_DIR}/cli/quorin.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME quorin COMPONENT client)
endif()

# The packages of a build directory, after the install rules they pack: build it at Release
# (stripped here, no debug information in the static libraries).
if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_PACKAGE_NAME quorin)
  set(CPACK_PACKAGE_VENDOR "The Quorin developers")
  set(CPACK_PACKAGE_CONTACT "${QUORIN_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORIN_PACKAGE_MAINTAINER}")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackOptions.cmake)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL client development)
  if(BUILD_SHARED_LIBS)
    list(APPEND CPACK_COMPONENTS_ALL runtime)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquorin${PROJECT_VERSION_MAJOR})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    # ldconfig by dpkg's trigger alone: CPack's maintainer scripts that call it as well are
    # taken out after it has made the package.
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian-runtime/triggers)
    set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebLdconfigTrigger.cmake)
    set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
        "unique integer keys for workstations sharing a key table - library\nThe TQuorin component, a C++20 library on Qt Core, SQLite and libpq that\nhands out unique integer keys: the shared library.")
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quorin)
  set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION utils)
  # The client's shared libraries, found by dpkg-shlibdeps: run-time libraries only. libpq is
  # not among them (the client loads it for a table on a server), so it is named here.
  set(CPACK_DEBIAN_CLIENT_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "libpq5")
  set(CPACK_DEBIAN_CLIENT_DESCRIPTION
      "unique integer keys for workstations sharing a key table - client\nThe client quorin hands out unique integer keys from a key table that\nseveral workstations share, on SQLite or PostgreSQL, and creates and\nshows such tables.")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquorin-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  # The static libraries need the development packages that the CMake package finds again.
  if(BUILD_SHARED_LIBS)
    set(quorin_dev_depends "qt6-base-dev, libquorin${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
  else()
    set(quorin_dev_depends "qt6-base-dev, libpq-dev")
    if(NOT QUORIN_SQLITE_BUNDLED)
      string(APPEND quorin_dev_depends ", libsqlite3-dev")
    endif()
  endif()
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${quorin_dev_depends}")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
      "unique integer keys for workstations sharing a key table - development\nThe TQuorin component, a C++20 library on Qt Core, SQLite and libpq that\nhands out unique integer keys: its static libraries, headers, CMake\npackage and pkg-config file.")
  set(CPACK_SOURCE_GENERATOR TGZ)
  set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git" "/\\\\.cache/" "/build[^/]*/" "/data/")
  include(CPack)
endif()
