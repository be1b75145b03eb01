# Every Windows program of the project sits in bin/ of the build, beside the
# DLLs it needs, as it will where it is installed: the MinGW C++ runtime
# and libpq always, Qt and its plugins with the window. The same DLLs are installed with
# the programs (packaging/). Which plugins the window loads: the windows
# platform and the Windows style; the tests add the offscreen platform and
# Qt Test.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

set(VELTRA_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The compiler knows no ${dll}: is the MinGW-w64 posix compiler installed?")
  endif()
  list(APPEND VELTRA_RUNTIME_DLLS ${path})
endforeach()

# Qt's files as Qt's own CMake package names them: the DLL of each module
# target ($<TARGET_FILE:Qt6::Core>), and the plugins as targets whose
# QT_PLUGIN_TYPE is the folder they are loaded from (platforms, styles), so
# that no file name of a Qt release is written here. The Windows style is
# every style plugin that Qt6::Widgets lists (its plugin has had more than
# one name).
set(VELTRA_QT_MODULES)
set(VELTRA_QT_TEST_MODULES)
set(VELTRA_QT_PLUGINS)
set(VELTRA_QT_TEST_PLUGINS)
if(VELTRA_WITH_WINDOW)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
  set(VELTRA_QT_MODULES Qt6::Core Qt6::Gui Qt6::Widgets)
  set(VELTRA_QT_TEST_MODULES Qt6::Test)

  foreach(plugin Qt6::QWindowsIntegrationPlugin Qt6::QOffscreenIntegrationPlugin)
    if(NOT TARGET ${plugin})
      message(FATAL_ERROR "Qt for Windows has no ${plugin}: the window cannot start without it")
    endif()
  endforeach()
  list(APPEND VELTRA_QT_PLUGINS Qt6::QWindowsIntegrationPlugin)
  list(APPEND VELTRA_QT_TEST_PLUGINS Qt6::QOffscreenIntegrationPlugin)
  get_target_property(widgets_plugins Qt6::Widgets QT_PLUGINS)
  set(styles)
  foreach(plugin IN LISTS widgets_plugins)
    get_target_property(type Qt6::${plugin} QT_PLUGIN_TYPE)
    if(type STREQUAL "styles")
      list(APPEND styles Qt6::${plugin})
    endif()
  endforeach()
  list(APPEND VELTRA_QT_PLUGINS ${styles})
  if(NOT styles)
    message(FATAL_ERROR "Qt for Windows has no style plugin (Qt6::Widgets lists: ${widgets_plugins}): "
                        "the window would not look like a Windows program")
  endif()
endif()

set(VELTRA_QT_DLLS)
foreach(module IN LISTS VELTRA_QT_MODULES VELTRA_QT_TEST_MODULES)
  list(APPEND VELTRA_QT_DLLS $<TARGET_FILE:${module}>)
endforeach()
set(bin ${CMAKE_BINARY_DIR}/bin)
set(veltra_copy_plugins)
foreach(plugin IN LISTS VELTRA_QT_PLUGINS VELTRA_QT_TEST_PLUGINS)
  get_target_property(type ${plugin} QT_PLUGIN_TYPE)
  list(APPEND veltra_copy_plugins
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/${type}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${plugin}> ${bin}/${type})
endforeach()
add_custom_target(windows-runtime ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELTRA_RUNTIME_DLLS} ${VELTRA_LIBPQ_DLLS} ${VELTRA_QT_DLLS} ${bin}
  ${veltra_copy_plugins}
  COMMENT "The runtime, libpq and Qt DLLs and Qt's plugins beside the programs"
  VERBATIM)

# The programs' icon and version in their program files.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsProgramIcon.cmake)
