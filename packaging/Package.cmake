# The Debian package: cmake --build build --target package writes
# mptool_<version>_amd64.deb from the build as it is (no other configuration
# is built). Its dependencies are computed by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mptool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KV5190DL MPTool developers")
set(CPACK_PACKAGE_CONTACT "The KV5190DL MPTool developers <mptool@kv5190dl.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mass-production tool for KV5190DL NVMe SSDs")
# CPack puts the summary first and indents these lines itself; an empty
# line becomes the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Takes NVMe SSDs built on the KV5190DL controller from their firmware state
(boot ROM, MPISP, RDT, ISP) to finished products, up to twelve ports at a
time: flash check, reliability-test results, drive setting table, pretest,
signed firmware images, identity records, QC and format.

mptool is the operator's window, mpcli the same functions without one,
and mkstation writes a simulated station to try them on.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
