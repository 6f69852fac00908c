# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (POSIX threads), against the Qt,
# libqrencode and giflib that deps.sh builds into KODQR_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# ld stamps each PE file, and a DLL's export directory, with the time it links it: left out, so that
# the same sources link to the same bytes.
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT -Wl,--no-insert-timestamp)
endforeach()

# The prefix reaches try_compile projects too, through the environment.
if(NOT KODQR_WINDOWS_PREFIX AND DEFINED ENV{KODQR_WINDOWS_PREFIX})
    set(KODQR_WINDOWS_PREFIX "$ENV{KODQR_WINDOWS_PREFIX}")
endif()
if(NOT KODQR_WINDOWS_PREFIX)
    message(FATAL_ERROR "KODQR_WINDOWS_PREFIX must name the Windows libraries' prefix")
endif()
set(ENV{KODQR_WINDOWS_PREFIX} "${KODQR_WINDOWS_PREFIX}")

# Libraries and headers from the prefix and MinGW's own, programs from the machine.
set(CMAKE_FIND_ROOT_PATH "${KODQR_WINDOWS_PREFIX}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${KODQR_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Qt's moc, rcc and uic come from the machine's own Qt of the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
