# What a desktop needs besides the programs: the menu entry, the icon in the
# hicolor theme, the AppStream description with a screenshot the program
# makes of itself, and the manual pages.
set(_res ${CMAKE_SOURCE_DIR}/resources)
install(FILES ${_res}/vantrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 64 128 256)
  install(FILES ${_res}/icons/vantrel-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vantrel.png)
endforeach()
install(FILES ${_res}/icons/vantrel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

configure_file(${_res}/vantrel.metainfo.xml ${CMAKE_BINARY_DIR}/share/com.example.vantrel.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/com.example.vantrel.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

foreach(page vantrel vantrel-ladder)
  configure_file(${_res}/man/${page}.1 ${CMAKE_BINARY_DIR}/share/man/${page}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/share/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

if(NOT VANTREL_SANITIZE)  # a sanitized build reports the run-time's own leaks at exit
  # The screenshot the AppStream entry shows: the program's own picture of its
  # window with the sample open, under Qt's offscreen platform (no display
  # needed at build time).
  set(_shot ${CMAKE_BINARY_DIR}/share/screenshots/vantrel-main.png)
  add_custom_command(OUTPUT ${_shot}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/screenshots
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:vantrel> --screenshot ${_shot} ${CMAKE_BINARY_DIR}/bin/sample.jpg
    DEPENDS vantrel vantrel_sample qzgfx
    COMMENT "Taking the program's screenshot"
    VERBATIM)
  add_custom_target(vantrel_screenshot ALL DEPENDS ${_shot})
  install(FILES ${_shot} DESTINATION ${CMAKE_INSTALL_DATADIR}/vantrel/screenshots)
endif()
