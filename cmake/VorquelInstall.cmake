# What `cmake --install` puts under the prefix, and the Debian package made of it.
#   bin/vorquel                          the window program (app/CMakeLists.txt)
#   bin/vorquel-checkd                   the check service the window starts
#   share/vorquel/                       the data files (runtime/CMakeLists.txt)
#   share/applications/vorquel.desktop   the desktop entry and hicolor icons (app/)
# The programs find their data beside their own folder, so the tree may move.
install(TARGETS vorquel-checkd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Every other program of the project that exists in this build.
foreach(program IN ITEMS vorquel-check)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# make package: vorquel_VERSION_amd64.deb. Its Depends come from the shared
# libraries of the installed programs (dpkg-shlibdeps), plus what they load
# at run time without linking it: the Qt platform plugins, the CJK fonts
# the window's Chinese text is drawn with, and the certificate authorities
# RDAP over HTTPS verifies the registries' servers with, and the Public
# Suffix List data that libpsl reads (libpsl5 is named too, as the engine
# cannot tell a registry suffix without it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorquel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vorquel")
set(CPACK_PACKAGE_CONTACT "Vorquel maintainers <maintainers@vorquel.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find which domain names are still free to register")
set(CPACK_PACKAGE_DESCRIPTION
  "Vorquel checks second-level names, typed one at a time or read from a dictionary file, \
against the top-level domains .com .net .org .cn .com.cn .net.cn and .org.cn, and lists \
the domains that are free. A window program (vorquel) asks a bundled check service \
(vorquel-checkd), which it starts itself; the service asks the registries, or answers \
from a sample registry.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-noto-cjk, ca-certificates, libpsl5, publicsuffix")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
