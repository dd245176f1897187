# Cross-build for 64-bit Windows with Debian's clang and lld against the MinGW-w64 headers and GCC's libstdc++
# (posix threading flavour): the same runtime as the GCC build, from a second compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-windows-gnu)
set(_mingw x86_64-w64-mingw32)
set(QUILLFERN_MINGW_SYSROOT /usr/${_mingw} CACHE PATH "MinGW-w64 headers and import libraries")
# Debian names GCC's folder after its version and threading flavour ("12-posix"), where clang looks for "12" alone;
# the newest posix one is taken unless one is given.
if(NOT QUILLFERN_MINGW_GCC_DIR)
    file(GLOB _gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${_mingw}/*-posix)
    list(SORT _gcc_dirs COMPARE NATURAL ORDER DESCENDING)
    if(NOT _gcc_dirs)
        message(FATAL_ERROR "no /usr/lib/gcc/${_mingw}/<version>-posix (apt-get install g++-mingw-w64-x86-64-posix), "
            "or give -DQUILLFERN_MINGW_GCC_DIR=<folder>")
    endif()
    list(GET _gcc_dirs 0 _gcc_dir)
    set(QUILLFERN_MINGW_GCC_DIR ${_gcc_dir} CACHE PATH "MinGW-w64 GCC's libstdc++ and libgcc (posix threads)")
endif()

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${_triple})
set(CMAKE_CXX_COMPILER_TARGET ${_triple})
set(CMAKE_ASM_COMPILER_TARGET ${_triple})
set(CMAKE_SYSROOT ${QUILLFERN_MINGW_SYSROOT})
set(CMAKE_AR llvm-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "Archive indexer")
set(CMAKE_STRIP llvm-strip CACHE FILEPATH "Strip")
# windres syntax; its preprocessor is GCC's, which finds the MinGW headers by itself.
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_OBJDUMP ${_mingw}-objdump CACHE FILEPATH "MinGW objdump")

# As clang misses GCC's folder, libstdc++'s headers are named outright; they take the place of the C++ library's
# own folders, ahead of clang's and the MinGW headers as under GCC.
set(_cxx ${QUILLFERN_MINGW_GCC_DIR}/include/c++)
string(JOIN " " CMAKE_CXX_FLAGS_INIT
    -stdlib++-isystem ${_cxx} -stdlib++-isystem ${_cxx}/${_mingw} -stdlib++-isystem ${_cxx}/backward)
# libstdc++ was built by GCC, whose thread-locals on MinGW are emulated; code inlined from its headers must
# reach them the same way.
string(APPEND CMAKE_C_FLAGS_INIT " -femulated-tls")
string(APPEND CMAKE_CXX_FLAGS_INIT " -femulated-tls")

# -pthread puts winpthread into the driver's library group after libgcc_eh, whose emulated thread-locals need it.
foreach(_kind EXE SHARED MODULE)
    set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread -L${QUILLFERN_MINGW_GCC_DIR}")
endforeach()

set(CMAKE_FIND_ROOT_PATH ${QUILLFERN_MINGW_SYSROOT})
# Packages built for Windows outside the sysroot (a Quillfern prefix given in CMAKE_PREFIX_PATH) are found where
# they are: a search path inside one of the roots is not moved under the sysroot.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
