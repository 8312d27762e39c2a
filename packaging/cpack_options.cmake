# Read by cpack before it makes the packages (VORNA_SHARED_LIBRARY is the
# built libvorna.so): the dependencies of the library package, as
# dpkg-shlibdeps finds them.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work ${CPACK_TOPLEVEL_DIRECTORY}/vorna-shlibdeps)
  file(MAKE_DIRECTORY ${work}/debian)
  file(WRITE ${work}/debian/control "")
  execute_process(
    COMMAND dpkg-shlibdeps -O ${VORNA_SHARED_LIBRARY}
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE shlibdeps ERROR_VARIABLE errors RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE ${work})
  if(NOT status EQUAL 0 OR NOT shlibdeps MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${VORNA_SHARED_LIBRARY}: ${errors}")
  endif()
  set(CPACK_DEBIAN_LIB_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
