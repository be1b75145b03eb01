# veltra_windows_library_prefix(OUT OVERRIDE SCRIPT NAME)
#
# The prefix of a library for Windows that SCRIPT (scripts/qt-windows.sh,
# scripts/libpq-windows.sh) builds into its cache folder, in the normal
# variable OUT: the user's own -DOVERRIDE=PREFIX when given (OVERRIDE is a
# cache variable, empty by default), else what `SCRIPT --prefix` prints,
# asked at every configure and never cached. That folder is named by the
# version of the Debian package the library is built from, so after an
# upgrade of that package an existing build moves to the new library at its
# next configure, or stops there naming SCRIPT until it is built.
#
# When the prefix is another than at the last configure, every cached find
# result under the old one (Qt6_DIR and its fellows, a header's folder, a
# library's file) is dropped, so that nothing of the old library stays.
function(veltra_windows_library_prefix out override script name)
  get_filename_component(script ${script} ABSOLUTE)
  set(in_use ${override}_IN_USE)
  # A build folder configured before kept the script's answer in OVERRIDE
  # itself, forced and without a help string: that was never a user's choice.
  get_property(help CACHE ${override} PROPERTY HELPSTRING)
  if(DEFINED CACHE{${override}} AND help STREQUAL "")
    if(NOT DEFINED CACHE{${in_use}})
      set(${in_use} "$CACHE{${override}}" CACHE INTERNAL "")
    endif()
    unset(${override} CACHE)
  endif()
  set(${override} "" CACHE PATH "${name} of one's own; empty: the one ${script} builds")

  set(own "$CACHE{${override}}")
  if(NOT own STREQUAL "")
    set(prefix ${own})
  else()
    execute_process(COMMAND bash ${script} --prefix
                    OUTPUT_VARIABLE prefix ERROR_VARIABLE said RESULT_VARIABLE status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR prefix STREQUAL "")
      message(FATAL_ERROR "${script} --prefix named no folder for ${name}: ${said}")
    endif()
    if(NOT EXISTS ${prefix}/.complete)
      message(FATAL_ERROR "No ${name} at '${prefix}' yet: run ${script} (it builds it from Debian's source), "
                          "or name one with -D${override}=PREFIX")
    endif()
  endif()

  if(DEFINED CACHE{${in_use}} AND NOT "$CACHE{${in_use}}" STREQUAL prefix)
    set(old "$CACHE{${in_use}}")
    get_cmake_property(entries CACHE_VARIABLES)
    foreach(entry IN LISTS entries)
      if(entry STREQUAL override)
        continue()
      endif()
      get_property(value CACHE ${entry} PROPERTY VALUE)
      string(FIND "${value}" "${old}/" at)
      if(at EQUAL 0 OR value STREQUAL old)
        unset(${entry} CACHE)
      endif()
    endforeach()
  endif()
  set(${in_use} ${prefix} CACHE INTERNAL "The prefix of ${name} at the last configure")
  set(${out} ${prefix} PARENT_SCOPE)
endfunction()
