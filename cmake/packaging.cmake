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
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/ DESTINATION bin/assets)
install(FILES ${KORVANE_BIN_DIR}/data/storage/databases/seed.db
  DESTINATION bin/data/storage/databases)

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
