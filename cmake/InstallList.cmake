# Run by cmake --install once the files are in place (src/CMakeLists.txt includes it at the end of
# the install script, with benchmark_install_list set): writes, beside the build's
# install_manifest.txt, the list cmake/Uninstall.cmake removes by, install_manifest.sha256: each
# file installed, a line each, as sha256sum writes it ("<SHA-256>  <path>"), the path where it
# is (under DESTDIR, where that is set) with every symbolic link in its folders resolved, so that
# the uninstall can tell the very file it put there from anything that took its place or that a
# link leads to later.
cmake_policy(VERSION 3.25)
set(listed "")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  file(REAL_PATH "$ENV{DESTDIR}${file}" real)  # the manifest leaves DESTDIR out; the files are under it
  file(SHA256 "${real}" digest)
  string(APPEND listed "${digest}  ${real}\n")
endforeach()
file(WRITE "${benchmark_install_list}" "${listed}")
