# Finds the project's libpq for Windows: VELTRA_LIBPQ_WINDOWS when given,
# else the cache folder that scripts/libpq-windows.sh builds for the libpq of
# today. Its prefix becomes one more find root, where find_package(PostgreSQL)
# then finds the headers and the import library; libpq.dll itself is shipped
# beside the programs (cmake/WindowsRuntime.cmake).
set(VELTRA_LIBPQ_WINDOWS "" CACHE PATH "libpq for Windows (MinGW-w64): scripts/libpq-windows.sh builds it")
if(NOT VELTRA_LIBPQ_WINDOWS)
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/libpq-windows.sh --prefix
                  OUTPUT_VARIABLE veltra_libpq_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE veltra_libpq_found)
  if(veltra_libpq_found EQUAL 0 AND EXISTS ${veltra_libpq_prefix}/.complete)
    set(VELTRA_LIBPQ_WINDOWS ${veltra_libpq_prefix} CACHE PATH "" FORCE)
  endif()
endif()
if(NOT EXISTS ${VELTRA_LIBPQ_WINDOWS}/include/libpq-fe.h OR NOT EXISTS ${VELTRA_LIBPQ_WINDOWS}/bin/libpq.dll)
  message(FATAL_ERROR "No libpq for Windows at '${VELTRA_LIBPQ_WINDOWS}': run scripts/libpq-windows.sh "
                      "(it builds one from Debian's source, a few minutes)")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${VELTRA_LIBPQ_WINDOWS})
set(VELTRA_LIBPQ_DLLS ${VELTRA_LIBPQ_WINDOWS}/bin/libpq.dll)
