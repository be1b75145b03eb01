# Finds the project's libpq for Windows: VELTRA_LIBPQ_WINDOWS when given,
# else the cache folder that scripts/libpq-windows.sh builds for the libpq of
# today (that of libpq-dev), asked at every configure
# (cmake/WindowsLibraryPrefix.cmake). Its prefix becomes one more find root,
# where find_package(PostgreSQL) then finds the headers and the import
# library; libpq.dll itself is shipped beside the programs
# (cmake/WindowsRuntime.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/WindowsLibraryPrefix.cmake)
veltra_windows_library_prefix(VELTRA_LIBPQ_WINDOWS_PREFIX VELTRA_LIBPQ_WINDOWS
  ${CMAKE_CURRENT_LIST_DIR}/../scripts/libpq-windows.sh "libpq for Windows (MinGW-w64)")
if(NOT EXISTS ${VELTRA_LIBPQ_WINDOWS_PREFIX}/include/libpq-fe.h OR NOT EXISTS ${VELTRA_LIBPQ_WINDOWS_PREFIX}/bin/libpq.dll)
  message(FATAL_ERROR "No libpq for Windows at '${VELTRA_LIBPQ_WINDOWS_PREFIX}': run scripts/libpq-windows.sh "
                      "(it builds one from Debian's source, a few minutes)")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${VELTRA_LIBPQ_WINDOWS_PREFIX})
set(VELTRA_LIBPQ_DLLS ${VELTRA_LIBPQ_WINDOWS_PREFIX}/bin/libpq.dll)
