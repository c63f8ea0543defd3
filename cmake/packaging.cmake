# The relocatable package: `cmake --build --preset release --target package` writes
# korvane-<version>-Linux-<arch>.tar.gz. Unpacked anywhere, bin/ holds the executables with
# assets/ and data/ beside them, the layout the application finds through /proc/self/exe, so
# nothing in it names the place it was built or installed. Qt, ICU, SQLite and the other
# libraries are the system's own and are not bundled.

# Installing replaces the build tree's RPATH by INSTALL_RPATH, which stays empty: every library
# comes from the system's search path. scripts/check-package.sh makes sure of it.
set(KORVANE_PACKAGE_TARGETS korvane-cli)
if(KORVANE_BUILD_GUI)
  list(APPEND KORVANE_PACKAGE_TARGETS korvane)
endif()
install(TARGETS ${KORVANE_PACKAGE_TARGETS} RUNTIME DESTINATION bin)
if(TARGET korvane_pdf)
  # The PDF library module, found from bin/ as ../lib/korvane/korvane_pdf.so.
  install(TARGETS korvane_pdf LIBRARY DESTINATION lib/korvane)
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION bin/assets)
install(FILES ${KORVANE_BIN_DIR}/data/storage/databases/seed.db
  DESTINATION bin/data/storage/databases)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvane-cli.bash
  DESTINATION share/bash-completion/completions RENAME korvane-cli)

# korvane-cli's manual page, made at build time from its own help by help2man; a machine
# without help2man builds everything else.
find_program(KORVANE_HELP2MAN help2man)
if(KORVANE_HELP2MAN)
  set(KORVANE_CLI_MAN ${CMAKE_BINARY_DIR}/man/korvane-cli.1)
  add_custom_command(OUTPUT ${KORVANE_CLI_MAN}
    COMMAND ${CMAKE_COMMAND} -DKORVANE_CLI=$<TARGET_FILE:korvane-cli>
      -DHELP2MAN=${KORVANE_HELP2MAN} -DOUTPUT=${KORVANE_CLI_MAN}
      -P ${CMAKE_SOURCE_DIR}/cmake/korvane_cli_man.cmake
    DEPENDS korvane-cli ${CMAKE_SOURCE_DIR}/cmake/korvane_cli_man.cmake
    COMMENT "Writing the manual page of korvane-cli")
  add_custom_target(korvane_cli_man ALL DEPENDS ${KORVANE_CLI_MAN})
  install(FILES ${KORVANE_CLI_MAN} DESTINATION share/man/man1)
else()
  message(NOTICE "help2man not found: korvane-cli's manual page is not made "
    "(scripts/install-deps.sh build installs help2man)")
endif()

if(KORVANE_BUILD_GUI)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvane.desktop DESTINATION share/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/images/app_icon.png
    DESTINATION share/icons/hicolor/256x256/apps RENAME korvane.png)
endif()

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR KORVANE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME "korvane-${PROJECT_VERSION}-Linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
