# SPDX-License-Identifier: MIT
# What `cmake --install` puts under the prefix: header, both libraries, man
# pages, a CMake package, a pkg-config file, and the command.  debian/ splits
# the same install into Debian's packages.

include(CMakePackageConfigHelpers)

set(SERVDB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/servdb)

install(TARGETS servdb servdb_shared EXPORT servdbTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/servdb.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(SERVDB_COMMAND)
  install(TARGETS servdb_cmd)
endif()

# The manual pages name the configured default paths.  They are laid out in
# the build tree as under the prefix, where the pages of the other names
# include the page of their family with `.so man3/getservent_r.3servdb`.
# The library's pages have a section of their own, 3servdb, so that they and
# the C library's pages of the same names never hide each other.
set(SERVDB_MAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
set(SERVDB_MAN_PAGES man1/servdb.1 man3/getservbyport_r.3servdb man3/getservbyname_r.3servdb
  man3/getservent_r.3servdb man3/servdb_version.3servdb man8/libnss_servdb.8)
set(SERVDB_MAN_ALIASES man3/_getservbyport_r.3servdb man3/_getservbyname_r.3servdb
  man3/setservent_r.3servdb man3/_setservent_r.3servdb man3/_getservent_r.3servdb
  man3/endservent_r.3servdb man3/_endservent_r.3servdb)
foreach(page ${SERVDB_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  configure_file(man/${name}.in ${SERVDB_MAN_DIR}/${page} @ONLY)
endforeach()
foreach(page ${SERVDB_MAN_ALIASES})
  get_filename_component(name ${page} NAME)
  configure_file(man/${name} ${SERVDB_MAN_DIR}/${page} COPYONLY)
endforeach()
install(DIRECTORY ${SERVDB_MAN_DIR}/man1 ${SERVDB_MAN_DIR}/man3 ${SERVDB_MAN_DIR}/man8
  DESTINATION ${CMAKE_INSTALL_MANDIR})

# The CMake package: servdb::servdb is the shared library and
# servdb::servdb_static the archive, as inside this project (their
# EXPORT_NAMEs, netdb/CMakeLists.txt).
install(EXPORT servdbTargets NAMESPACE servdb:: DESTINATION ${SERVDB_CMAKE_DIR})
configure_package_config_file(cmake/servdbConfig.cmake.in servdbConfig.cmake
  INSTALL_DESTINATION ${SERVDB_CMAKE_DIR})
# Before 1.0 a minor release may change the ABI (servent_state is public).
write_basic_package_version_file(servdbConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/servdbConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/servdbConfigVersion.cmake DESTINATION ${SERVDB_CMAKE_DIR})

# servdb.pc names the paths the files are installed under, as other
# libraries' do: pkg-config leaves out its own directories, so that with
# prefix /usr it prints just -lservdb.  The prefix is the one installed to,
# `cmake --install --prefix DIR` included, filled in when installing;
# directories under it are written from ${prefix}, so that a tree moved
# after installing is found with pkg-config --define-variable=prefix=DIR.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(SERVDB_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(SERVDB_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(SERVDB_PC_PREFIX "@SERVDB_PC_PREFIX@")
configure_file(cmake/servdb.pc.in servdb.pc.in @ONLY)
install(CODE "set(SERVDB_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/servdb.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/servdb.pc\" @ONLY)")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/servdb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(SERVDB_TESTS)
  add_subdirectory(tests/packaging)
endif()
