# Install-time script (see cmake/Install.cmake): refreshes the MIME database, the desktop entry
# cache and an existing icon cache under the install prefix. A staged install (DESTDIR, as CPack
# and the install test do) is left alone: caches written there would end up in the package.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(data "${CMAKE_INSTALL_PREFIX}/${CORVELLA_DATADIR}")

find_program(UPDATE_MIME_DATABASE update-mime-database)
if(UPDATE_MIME_DATABASE)
  message(STATUS "Refreshing: ${data}/mime")
  execute_process(COMMAND ${UPDATE_MIME_DATABASE} "${data}/mime")
endif()
find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
if(UPDATE_DESKTOP_DATABASE)
  message(STATUS "Refreshing: ${data}/applications")
  execute_process(COMMAND ${UPDATE_DESKTOP_DATABASE} -q "${data}/applications")
endif()
# A missing icon cache is fine (the theme folders are read directly); a stale one would hide the
# new icons.
find_program(GTK_UPDATE_ICON_CACHE gtk-update-icon-cache)
if(GTK_UPDATE_ICON_CACHE AND EXISTS "${data}/icons/hicolor/icon-theme.cache")
  message(STATUS "Refreshing: ${data}/icons/hicolor")
  execute_process(COMMAND ${GTK_UPDATE_ICON_CACHE} -q -t -f "${data}/icons/hicolor")
endif()
