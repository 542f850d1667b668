# Cross build for 32-bit Windows with the MinGW-w64 compilers; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
# The DLL does its threading through Win32 and must not carry the POSIX-thread
# runtime that the -posix compilers link into everything: statically linked,
# it leaves two handles behind per load and unload. The DLL's targets are
# compiled and linked by the win32-thread-model compilers through this
# launcher; GoogleTest, the simulator and the tools need std::thread and
# keep the -posix ones.
set(BRIZEL_DLL_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/mingw-win32-threads.sh)
