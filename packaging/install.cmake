# Install rules (cmake --install, make install) and the Debian packages
# (cpack -G DEB, make deb).
#
# Components: bin (the programs, their manual pages, the READMEs), lib (the
# shared library), dev (header, static library, the libvorna.so link,
# pkg-config file), examples and license (documents of a plain install).
# The deb-* components are the Debian packages' own documents; a plain
# install leaves them out.
include(GNUInstallDirs)

set(VORNA_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(VORNA_GEN_DIR ${CMAKE_BINARY_DIR}/packaging)

# Debian versions read a hyphen as the start of the package revision, and
# "~" sorts before the release: 2.15-TEST becomes 2.15~test.
string(TOLOWER "${VORNA_VERSION_STRING}" VORNA_DEB_VERSION)
string(REPLACE "-" "~" VORNA_DEB_VERSION "${VORNA_DEB_VERSION}")
set(VORNA_MAINTAINER "The Vorna developers <maintainers@vorna.example.org>")
string(TIMESTAMP VORNA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VORNA_LIB_PACKAGE libvorna${VORNA_SOVERSION})

# pkg-config file, relative to its own place.
file(RELATIVE_PATH VORNA_PC_TO_PREFIX
     ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VORNA_PC_TO_PREFIX "${VORNA_PC_TO_PREFIX}")
configure_file(${VORNA_PACKAGING_DIR}/vorna.pc.in ${VORNA_GEN_DIR}/vorna.pc @ONLY)
configure_file(${VORNA_PACKAGING_DIR}/changelog.in ${VORNA_GEN_DIR}/changelog
               @ONLY)
configure_file(${VORNA_PACKAGING_DIR}/copyright.in ${VORNA_GEN_DIR}/copyright
               COPYONLY)
file(WRITE ${VORNA_GEN_DIR}/deb-lib/shlibs
     "libvorna ${VORNA_SOVERSION} ${VORNA_LIB_PACKAGE} (>= ${VORNA_DEB_VERSION})\n")
file(WRITE ${VORNA_GEN_DIR}/deb-lib/triggers "activate-noawait ldconfig\n")
# The symbols file: every symbol the version script exports, there since
# this version.
file(STRINGS ${VORNA_PACKAGING_DIR}/libvorna.map VORNA_MAP_LINES
     REGEX "^    [A-Za-z_][A-Za-z0-9_]*;$")
set(VORNA_SYMBOLS "libvorna.so.${VORNA_SOVERSION} ${VORNA_LIB_PACKAGE} #MINVER#\n")
string(APPEND VORNA_SYMBOLS "* Build-Depends-Package: libvorna-dev\n")
string(APPEND VORNA_SYMBOLS " VORNA_1@VORNA_1 ${VORNA_DEB_VERSION}\n")
foreach(line ${VORNA_MAP_LINES})
  string(REGEX REPLACE "^ *([A-Za-z0-9_]+);$" "\\1" symbol "${line}")
  string(APPEND VORNA_SYMBOLS " ${symbol}@VORNA_1 ${VORNA_DEB_VERSION}\n")
endforeach()
file(WRITE ${VORNA_GEN_DIR}/deb-lib/symbols "${VORNA_SYMBOLS}")

# Manual pages and the Debian changelog are installed compressed, without a
# name or time stamp in the gzip header.
set(VORNA_GZIPPED)
foreach(src docs/vorna.1 docs/vorna-check.1 ${VORNA_GEN_DIR}/changelog)
  get_filename_component(src_path ${src} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
  get_filename_component(name ${src} NAME)
  set(out ${VORNA_GEN_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND gzip -9nc ${src_path} > ${out}
    DEPENDS ${src_path} VERBATIM)
  list(APPEND VORNA_GZIPPED ${out})
endforeach()
add_custom_target(vorna_docs ALL DEPENDS ${VORNA_GZIPPED})

install(TARGETS vorna vorna-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT bin)
install(FILES ${VORNA_GEN_DIR}/vorna.1.gz ${VORNA_GEN_DIR}/vorna-check.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT bin)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT bin)
install(FILES checker/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME README.vorna-check.md COMPONENT bin)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)
install(FILES examples/vorna_host.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT examples)

install(TARGETS vorna_shared
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib
        NAMELINK_SKIP)
install(TARGETS vorna_shared
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        NAMELINK_ONLY)
install(TARGETS vorna_builder ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT dev)
install(FILES builder/vorna.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorna
        COMPONENT dev)
install(FILES ${VORNA_GEN_DIR}/vorna.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Each Debian package carries the copyright notice and changelog (of a
# native package: changelog.gz) in its own documents folder; the licence
# text is the system's copy.
foreach(pkg vorna ${VORNA_LIB_PACKAGE} libvorna-dev)
  if(pkg STREQUAL "vorna")
    set(comp deb-bin)
  elseif(pkg STREQUAL "libvorna-dev")
    set(comp deb-dev)
  else()
    set(comp deb-lib)
  endif()
  install(FILES ${VORNA_GEN_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${comp}
          EXCLUDE_FROM_ALL)
  install(FILES ${VORNA_GEN_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg}
          COMPONENT ${comp} EXCLUDE_FROM_ALL)
endforeach()
install(FILES examples/vorna_host.c
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libvorna-dev/examples
        COMPONENT deb-dev EXCLUDE_FROM_ALL)

# A host's view of the installed tree: the example and a two-thread host
# built with pkg-config against a staged install, and run.
if(VORNA_BUILD_TESTS)
  add_test(NAME installed_library
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install_test.sh
                   ${CMAKE_BINARY_DIR})
  set_tests_properties(installed_library PROPERTIES SKIP_RETURN_CODE 77
                       TIMEOUT 600)
endif()

# cpack installs what is built; it must not build the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_PACKAGE_NAME vorna)
set(CPACK_PACKAGE_VERSION ${VORNA_DEB_VERSION})
set(CPACK_PACKAGE_CONTACT ${VORNA_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL bin deb-bin lib deb-lib dev deb-dev)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
foreach(comp bin deb-bin)
  string(TOUPPER ${comp} c)
  set(CPACK_COMPONENT_${c}_GROUP tool)
endforeach()
foreach(comp lib deb-lib)
  string(TOUPPER ${comp} c)
  set(CPACK_COMPONENT_${c}_GROUP lib)
endforeach()
foreach(comp dev deb-dev)
  string(TOUPPER ${comp} c)
  set(CPACK_COMPONENT_${c}_GROUP dev)
endforeach()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${VORNA_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_SOURCE vorna)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vorna)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "node builder for Doom-engine levels
Vorna reads a WAD file and builds, for every level in it, the normal
nodes the classic engine needs, the GL nodes OpenGL engines need (GL-Nodes
versions 1, 2, 3 and 5), a BLOCKMAP and a REJECT lump.  Levels too large
for the 16-bit formats get compressed extended nodes.  Hexen-format levels
are supported.
.
The package also holds vorna-check, which checks the node, BLOCKMAP and
REJECT lumps of any WAD and can draw each level with its faults on an HTML
page.")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${VORNA_LIB_PACKAGE})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# Its shlibs and symbols files (a host built against this version needs it
# or a later one) and the ldconfig trigger.  Its dependencies come from
# packaging/cpack_options.cmake: where CPack finds them itself, it also
# adds maintainer scripts that run ldconfig, which the trigger replaces.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
    ${VORNA_GEN_DIR}/deb-lib/shlibs ${VORNA_GEN_DIR}/deb-lib/symbols
    ${VORNA_GEN_DIR}/deb-lib/triggers)
set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE ${VORNA_GEN_DIR}/cpack_options.cmake)
file(GENERATE OUTPUT ${VORNA_GEN_DIR}/cpack_options.cmake CONTENT
"set(VORNA_SHARED_LIBRARY \"$<TARGET_FILE:vorna_shared>\")
include(${VORNA_PACKAGING_DIR}/cpack_options.cmake)
")
set(CPACK_DEBIAN_LIB_DESCRIPTION "node builder library for Doom-engine levels
The library behind the vorna node builder, for level editors and other
programs that build nodes themselves: it reads a WAD file and writes it with
normal and GL nodes, BLOCKMAP and REJECT, reporting every message and
progress step through the calling program's callbacks.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvorna-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${VORNA_LIB_PACKAGE} (= ${VORNA_DEB_VERSION}), zlib1g-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "node builder library for Doom-engine levels - development files
The C and C++ header, the static library and the pkg-config file of the
vorna node builder library, with an example host program in C.")

set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
include(CPack)
