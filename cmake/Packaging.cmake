# The Debian package: manual pages, the systemd unit, the service's user and
# working directory, and CPack's DEB generator around the install rules.
# `cpack -G DEB` in a build directory writes quillvorn_<version>_<arch>.deb;
# the package tests (label "package") build it themselves.

set(VORN_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(VORN_MAN_DIR ${CMAKE_BINARY_DIR}/man)

# ---------------------------------------------------------------- manual pages
# vorn-mangen fills each template with the release number and date,
# vorn.set(5) with the variable table and vorn(1) with the commands of the
# help file and their levels, so the pages follow the program.
find_program(VORN_GZIP gzip REQUIRED)
add_executable(vorn-mangen ${VORN_PACKAGING}/mangen.cpp)
target_link_libraries(vorn-mangen PRIVATE vorncore)
target_link_libraries(vorn-mangen PRIVATE vorn_warnings)

set(VORN_MAN_PAGES vorn.1 seedlist.1 vorn.set.5)
set(VORN_MAN_FILES)
foreach(page ${VORN_MAN_PAGES})
  string(REGEX MATCH "[0-9]$" section ${page})
  add_custom_command(
    OUTPUT ${VORN_MAN_DIR}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VORN_MAN_DIR}
    COMMAND vorn-mangen ${VORN_PACKAGING}/man/${page}.in ${VORN_MAN_DIR}/${page}
            ${CMAKE_SOURCE_DIR}/examples/vorn.help
    COMMAND ${VORN_GZIP} -9nf ${VORN_MAN_DIR}/${page}
    DEPENDS vorn-mangen ${VORN_PACKAGING}/man/${page}.in ${CMAKE_SOURCE_DIR}/examples/vorn.help
    COMMENT "Manual page ${page}"
    VERBATIM)
  list(APPEND VORN_MAN_FILES ${VORN_MAN_DIR}/${page}.gz)
  install(FILES ${VORN_MAN_DIR}/${page}.gz DESTINATION share/man/man${section})
endforeach()
add_custom_target(vorn_manpages ALL DEPENDS ${VORN_MAN_FILES})

# ---------------------------------------------------------------- service
# The unit names the package's paths (/usr/bin/vorn, /var/lib/quillvorn).
install(FILES ${VORN_PACKAGING}/quillvorn.service DESTINATION lib/systemd/system)
install(FILES ${VORN_PACKAGING}/sysusers.conf DESTINATION lib/sysusers.d RENAME quillvorn.conf)
install(FILES ${VORN_PACKAGING}/tmpfiles.conf DESTINATION lib/tmpfiles.d RENAME quillvorn.conf)

# ---------------------------------------------------------------- the package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillvorn)
set(CPACK_PACKAGE_VENDOR Quillvorn)
set(CPACK_PACKAGE_CONTACT "Quillvorn developers <quillvorn@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IRC channel-protection bot")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillvorn runs one or more IRC bots in one process. The bots give operator
and voice status to the people on their userlists, keep the shitlist off
their channels, undo unwanted mode and topic changes and punish floods, mass
deops, mass kicks and banned words. vorn is the full build with the bot link
network, vorn-lite the build without it. The package runs the bot as the
systemd service quillvorn, as the user quillvorn in /var/lib/quillvorn.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the programs themselves (dpkg-shlibdeps); the
# maintainer scripts need systemd-sysusers and systemd-tmpfiles.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "systemd | systemd-standalone-sysusers, systemd | systemd-standalone-tmpfiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${VORN_PACKAGING}/postinst ${VORN_PACKAGING}/prerm ${VORN_PACKAGING}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

# ---------------------------------------------------------------- tests
if(VORN_TESTS)
  set(VORN_PACKAGE_OUT ${CMAKE_BINARY_DIR}/package)
  # Builds the package afresh before the tests that look into it (they skip
  # when there is none: no Debian tools here).
  add_test(NAME package_build
           COMMAND sh ${VORN_PACKAGING}/build-package ${VORN_PACKAGE_OUT} ${CMAKE_CPACK_COMMAND}
                   ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
  set_tests_properties(package_build PROPERTIES FIXTURES_SETUP vorn_package
                       SKIP_RETURN_CODE 77 LABELS package TIMEOUT 300)

  vorn_test_binary(vorn_package_tests vorncore ${CMAKE_SOURCE_DIR}/tests/package/test_package.cpp)
  target_compile_definitions(vorn_package_tests PRIVATE
    VORN_PACKAGE_OUT="${VORN_PACKAGE_OUT}"
    VORN_PACKAGE_VERSION="${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
  gtest_discover_tests(vorn_package_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS package FIXTURES_REQUIRED vorn_package)
endif()
