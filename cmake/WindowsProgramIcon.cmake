# veltra_windows_program_icon(TARGET [DESCRIPTION TEXT])
#
# Gives the Windows program TARGET the program's icon and the project's
# version in its program file, as Explorer, the Start menu and the list of
# installed programs show them: a resource script made for it from
# packaging/windows/ProgramResources.rc.in. DESCRIPTION is the name Explorer
# shows for the file (by default "Boot Loader Veltra").
#
# veltra_windows_icon_file(OUT): the icon file itself, for the installer.
#
# The icon is the window's own drawing (src/console/ProgramIcon.cpp), drawn
# into an .ico by write-program-icon (packaging/WriteProgramIcon.cpp) when
# the build is built: in a cross build a program of the build machine's,
# built against its own Qt (qt6-base-dev) in program-icon/ of the build by
# packaging/program-icon; on Windows itself a program of this build.
# -DVELTRA_WINDOWS_ICON=FILE.ico takes an icon of one's own instead. Either
# way the programs never go without one: an icon that cannot be had stops
# the configure, one that cannot be drawn the build.
set(VELTRA_WINDOWS_ICON "" CACHE FILEPATH
  "An icon of one's own (.ico) for the Windows programs; empty: the build draws the program's icon")
set(VELTRA_PROGRAM_RESOURCES ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/ProgramResources.rc.in)

function(veltra_windows_icon_file out)
  get_property(icon GLOBAL PROPERTY veltra_windows_icon)
  if(icon)
    set(${out} ${icon} PARENT_SCOPE)
    return()
  endif()

  if(NOT VELTRA_WINDOWS_ICON STREQUAL "")
    if(NOT EXISTS ${VELTRA_WINDOWS_ICON} OR IS_DIRECTORY ${VELTRA_WINDOWS_ICON})
      message(FATAL_ERROR "No icon at '${VELTRA_WINDOWS_ICON}' (VELTRA_WINDOWS_ICON): name an .ico that is "
                          "there, or leave VELTRA_WINDOWS_ICON empty for the build to draw the program's icon")
    endif()
    set(icon ${VELTRA_WINDOWS_ICON})
  else()
    set(icon ${CMAKE_BINARY_DIR}/program-icon/boot-loader-veltra.ico)
    set(drawing ${PROJECT_SOURCE_DIR}/packaging/WriteProgramIcon.cpp ${PROJECT_SOURCE_DIR}/src/console/ProgramIcon.cpp
                ${PROJECT_SOURCE_DIR}/src/console/ProgramIcon.h)
    if(CMAKE_CROSSCOMPILING)
      # Looked for now, so that a build machine without it stops here and
      # not halfway through the build.
      if(NOT EXISTS "${QT_HOST_PATH_CMAKE_DIR}/Qt6Gui/Qt6GuiConfig.cmake")
        message(FATAL_ERROR "The program's icon is drawn by a program of the build machine, against its Qt, and "
                            "there is no Qt6Gui in '${QT_HOST_PATH_CMAKE_DIR}': install qt6-base-dev, or name "
                            "an .ico of one's own with -DVELTRA_WINDOWS_ICON=FILE.ico")
      endif()
      set(writer_build ${CMAKE_BINARY_DIR}/program-icon/writer)
      set(writer ${writer_build}/write-program-icon)
      add_custom_command(OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}/packaging/program-icon -B ${writer_build}
                -G ${CMAKE_GENERATOR} -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=Release --log-level=WARNING
                -DQt6_DIR=${QT_HOST_PATH_CMAKE_DIR}/Qt6 -DVELTRA_SOURCE_DIR=${PROJECT_SOURCE_DIR}
        COMMAND ${CMAKE_COMMAND} --build ${writer_build}
        COMMAND ${writer} ${icon} 256
        DEPENDS ${drawing} ${PROJECT_SOURCE_DIR}/packaging/program-icon/CMakeLists.txt
        COMMENT "Drawing the program's icon with write-program-icon, built for the build machine"
        VERBATIM)
    else()
      add_executable(write-program-icon ${PROJECT_SOURCE_DIR}/packaging/WriteProgramIcon.cpp
                                        ${PROJECT_SOURCE_DIR}/src/console/ProgramIcon.cpp)
      target_include_directories(write-program-icon PRIVATE ${PROJECT_SOURCE_DIR}/src)
      target_link_libraries(write-program-icon PRIVATE Qt6::Gui)
      add_dependencies(write-program-icon windows-runtime)
      add_custom_command(OUTPUT ${icon}
        COMMAND write-program-icon ${icon} 256
        DEPENDS write-program-icon
        COMMENT "Drawing the program's icon"
        VERBATIM)
    endif()
    add_custom_target(windows-program-icon DEPENDS ${icon})
  endif()
  set_property(GLOBAL PROPERTY veltra_windows_icon ${icon})
  set(${out} ${icon} PARENT_SCOPE)
endfunction()

function(veltra_windows_program_icon target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  set(VELTRA_RC_DESCRIPTION "Boot Loader Veltra")
  if(arg_DESCRIPTION)
    set(VELTRA_RC_DESCRIPTION ${arg_DESCRIPTION})
  endif()
  veltra_windows_icon_file(VELTRA_RC_ICON)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(VELTRA_RC_FILE_NAME ${name}.exe)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.rc)
  configure_file(${VELTRA_PROGRAM_RESOURCES} ${rc} @ONLY)
  # windres reads the icon: a new drawing makes a new program file.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${VELTRA_RC_ICON})
  target_sources(${target} PRIVATE ${rc})
  if(TARGET windows-program-icon)
    add_dependencies(${target} windows-program-icon)
  endif()
endfunction()
