# What `cmake --install` puts in place: the programs with a man page each, the desktop entries,
# the MIME type of recordings and the application icon. Included at the end of the top-level
# CMakeLists.txt so that every program target exists: the list below names every program the
# project ships, and one whose target this build does not define is left out.
include(GNUInstallDirs)

# The shipped programs, with the one-line summary of each man page's NAME section. The widgets
# gallery is a developer's tool and stays in the build tree.
set(CORVELLA_PROGRAMS
  corvella-player "play back meetings recorded by the Corvella conference system"
  corvella-inspect "show what the player reads from a Corvella recording"
  corvella-mkrec "write a synthetic Corvella meeting recording"
  corvella-serve "serve Corvella recordings to the player over WebSocket, as a recording server does"
  corvella-fetch "download a recording from a Corvella recording server"
  corvella-export "export a Corvella recording to a video file"
  corvella-search "find text shown on the shared screens of a Corvella recording")

# Everything `cmake --install` takes from the build tree; building this target alone is enough to
# install or package (scripts/package), without the tests and benchmarks.
add_custom_target(installable)

set(installed_programs)
set(pairs "${CORVELLA_PROGRAMS}")
while(pairs)
  list(POP_FRONT pairs program summary)
  if(TARGET ${program})
    list(APPEND installed_programs ${program})
    set(summary_of_${program} "${summary}")
  endif()
endwhile()
if(installed_programs)
  install(TARGETS ${installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  add_dependencies(installable ${installed_programs})
endif()

# Man pages are written by help2man from each program's --help and --version. The programs run
# here on the build machine, without a display; leak checking is the test suite's job, not this
# step's, so it is off for these runs in a sanitizer build.
find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip)
set(CORVELLA_MAN_PAGES OFF)
if(HELP2MAN_PROGRAM AND GZIP_PROGRAM)
  set(CORVELLA_MAN_PAGES ON)
  set(pages)
  foreach(program IN LISTS installed_programs)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
              ${HELP2MAN_PROGRAM} --no-info --name=${summary_of_${program}} --output=${page}
              $<TARGET_FILE:${program}>
      COMMAND ${GZIP_PROGRAM} -9nf ${page}
      DEPENDS ${program}
      COMMENT "Writing the man page of ${program}"
      VERBATIM)
    list(APPEND pages ${page}.gz)
  endforeach()
  add_custom_target(corvella_man_pages ALL DEPENDS ${pages})
  add_dependencies(installable corvella_man_pages)
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man or gzip not found: the programs are installed without man pages "
                  "(scripts/bootstrap installs help2man)")
endif()

# The application icon: the SVG for the scalable size and for the window, PNGs rendered from it
# at the sizes icon themes look up first.
set(icon ${PROJECT_SOURCE_DIR}/resources/icons/corvella-player.svg)
set(icon_theme ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${icon} DESTINATION ${icon_theme}/scalable/apps)
find_program(RSVG_CONVERT_PROGRAM rsvg-convert)
set(CORVELLA_ICON_SIZES 16 22 24 32 48 64 128 256)
if(RSVG_CONVERT_PROGRAM)
  set(pngs)
  foreach(size IN LISTS CORVELLA_ICON_SIZES)
    set(dir ${PROJECT_BINARY_DIR}/icons/${size}x${size})
    add_custom_command(OUTPUT ${dir}/corvella-player.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${RSVG_CONVERT_PROGRAM} --width=${size} --height=${size}
              --output=${dir}/corvella-player.png ${icon}
      DEPENDS ${icon}
      COMMENT "Rendering the ${size} px application icon"
      VERBATIM)
    list(APPEND pngs ${dir}/corvella-player.png)
    install(FILES ${dir}/corvella-player.png DESTINATION ${icon_theme}/${size}x${size}/apps)
  endforeach()
  add_custom_target(corvella_icons ALL DEPENDS ${pngs})
  add_dependencies(installable corvella_icons)
else()
  set(CORVELLA_ICON_SIZES)
  message(WARNING "rsvg-convert not found: only the scalable application icon is installed "
                  "(scripts/bootstrap installs librsvg2-bin)")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/corvella-player.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# corvella://HOST:PORT/NAME?domain=D links (corvellas:// over TLS) start a streamed meeting. An
# entry passes either files (%f) or URLs (%u), so the links have an entry of their own, kept out
# of the menus.
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/corvella-player-stream.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/mime/corvella-player.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# corvella-serve as a system service. The package installs the unit but enables nothing: an
# administrator chooses to run a server (`systemctl enable --now corvella-serve`).
set(CORVELLA_SYSTEMD_UNIT_DIR lib/systemd/system
    CACHE STRING "Folder of the system service's unit, below the install prefix")
set(installed_units)
set(installed_configs)
if(TARGET corvella-serve)
  set(CORVELLA_SERVE_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/corvella-serve)
  set(CORVELLA_SERVE_CONFIG ${CMAKE_INSTALL_FULL_SYSCONFDIR}/corvella/serve.conf)
  configure_file(${PROJECT_SOURCE_DIR}/resources/systemd/corvella-serve.service.in
                 ${PROJECT_BINARY_DIR}/systemd/corvella-serve.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/systemd/corvella-serve.service
          DESTINATION ${CORVELLA_SYSTEMD_UNIT_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/resources/systemd/corvella-serve.socket
          DESTINATION ${CORVELLA_SYSTEMD_UNIT_DIR})
  list(APPEND installed_units ${CORVELLA_SYSTEMD_UNIT_DIR}/corvella-serve.service
       ${CORVELLA_SYSTEMD_UNIT_DIR}/corvella-serve.socket)
  # The options file the unit reads; an administrator's edits survive upgrades (a conffile).
  # /etc for a /usr prefix (GNUInstallDirs), where the unit looks for it.
  install(FILES ${PROJECT_SOURCE_DIR}/resources/systemd/serve.conf
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/corvella)
  list(APPEND installed_configs ${CMAKE_INSTALL_FULL_SYSCONFDIR}/corvella/serve.conf)
endif()

# The desktop reads entries, MIME types and icons through caches. A package leaves them to the
# dpkg triggers of the packages that own them (cmake/Package.cmake); an install straight into a
# prefix (no DESTDIR) refreshes them itself, so the new files are seen at once.
install(CODE "set(CORVELLA_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/RefreshDesktopCaches.cmake)

# The install test reads what this build installs from here.
list(JOIN installed_programs " " programs_text)
list(JOIN CORVELLA_ICON_SIZES " " icon_sizes_text)
list(JOIN installed_units " " units_text)
list(JOIN installed_configs " " configs_text)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/installed.sh
  "# Written by cmake/Install.cmake: what `cmake --install` of this build puts in place.\n"
  "prefix='${CMAKE_INSTALL_PREFIX}'\n"
  "bindir='${CMAKE_INSTALL_BINDIR}'\n"
  "datadir='${CMAKE_INSTALL_DATADIR}'\n"
  "mandir='${CMAKE_INSTALL_MANDIR}'\n"
  "version='${PROJECT_VERSION}'\n"
  "programs=(${programs_text})\n"
  "man_pages=${CORVELLA_MAN_PAGES}\n"
  "icon_sizes=(${icon_sizes_text})\n"
  "units=(${units_text})\n"
  "configs=(${configs_text})\n")
