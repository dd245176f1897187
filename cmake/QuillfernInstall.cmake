# cmake --install puts the framework under the prefix as a relocatable package:
#   include/Quillfern/                        Quillfern.h (the whole framework), QuillfernVersion.h (its version)
#   include/Quillfern/{common,REL,SFSE}/      the headers (consumers keep writing #include "REL/ID.h"); detail/
#                                             under each holds the framework's own, not its API
#   lib/Quillfern/<compiler>/                 libQuillfernCore.a, libQuillfernFramework.a, built by <compiler>
#                                             (GNU, Clang: the CMake compiler ID)
#   lib/cmake/Quillfern/                      QuillfernConfig.cmake, its version file, the targets of each
#                                             compiler (QuillfernTargets-<compiler>.cmake),
#                                             quillfern_add_plugin and its templates, the third-party set-up,
#                                             toolchains/ (the cross-build toolchain files),
#                                             quillfern_add_sandbox_test, its runner and the Wine scripts' templates
#   libexec/Quillfern/                        the stand-in game and extender (StarfieldSandbox.exe, steam_api64.dll)
#   share/doc/Quillfern/                      the licence and the plug-in authors' guide
include(CMakePackageConfigHelpers)

set(QUILLFERN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillfern)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${QUILLFERN_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/QuillfernVersion.h DESTINATION ${QUILLFERN_INSTALL_INCLUDEDIR})
# GCC and clang mangle some of the framework's symbols differently (fmt's, the source location's), so a plug-in
# links the framework built by its own compiler. Builds by each compiler install into one prefix side by side,
# and QuillfernConfig.cmake takes the targets of the consumer's compiler. The component alone adds this
# compiler's framework to a prefix that holds the rest: cmake --install <build> --component framework-<compiler>.
set(QUILLFERN_FRAMEWORK_COMPONENT framework-${CMAKE_CXX_COMPILER_ID})
install(TARGETS quillfern_core quillfern_framework EXPORT QuillfernTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/Quillfern/${CMAKE_CXX_COMPILER_ID}
    COMPONENT ${QUILLFERN_FRAMEWORK_COMPONENT})
install(EXPORT QuillfernTargets NAMESPACE Quillfern:: DESTINATION ${QUILLFERN_INSTALL_CMAKEDIR}
    FILE QuillfernTargets-${CMAKE_CXX_COMPILER_ID}.cmake COMPONENT ${QUILLFERN_FRAMEWORK_COMPONENT})

# The address-library kinds the stand-in game writes, read from its own table of them, so that a test naming
# another stops the configure.
set(QUILLFERN_SANDBOX_LIBRARY_KINDS)
if(TARGET StarfieldSandbox)
    install(FILES $<TARGET_FILE:StarfieldSandbox> $<TARGET_FILE:sandbox_steam_api64>
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/Quillfern)
    file(STRINGS ${PROJECT_SOURCE_DIR}/sandbox/host/AddressLibrary.cpp kinds
        REGEX "^ *{ \"[a-z-]+\", LibraryKind::[a-z_]+ },$")
    foreach(line IN LISTS kinds)
        string(REGEX REPLACE "^ *{ \"([a-z-]+)\".*" "\\1" kind "${line}")
        list(APPEND QUILLFERN_SANDBOX_LIBRARY_KINDS ${kind})
    endforeach()
    if(NOT "valid" IN_LIST QUILLFERN_SANDBOX_LIBRARY_KINDS)
        message(FATAL_ERROR "the stand-in game's address-library kinds cannot be read from sandbox/host/AddressLibrary.cpp")
    endif()
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/plugin/QuillfernConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/QuillfernConfig.cmake
    INSTALL_DESTINATION ${QUILLFERN_INSTALL_CMAKEDIR}
    NO_SET_AND_CHECK_MACRO)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/QuillfernConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/package/QuillfernConfig.cmake
    ${PROJECT_BINARY_DIR}/package/QuillfernConfigVersion.cmake
    ${PROJECT_SOURCE_DIR}/cmake/QuillfernThirdParty.cmake
    ${PROJECT_SOURCE_DIR}/cmake/plugin/QuillfernPlugin.cmake
    ${PROJECT_SOURCE_DIR}/cmake/plugin/QuillfernShipping.cmake
    ${PROJECT_SOURCE_DIR}/cmake/plugin/PluginInfo.h.in
    ${PROJECT_SOURCE_DIR}/cmake/plugin/plugin.def.in
    ${PROJECT_SOURCE_DIR}/cmake/plugin/version.rc.in
    ${PROJECT_SOURCE_DIR}/cmake/plugin/QuillfernSandboxTest.cmake
    ${PROJECT_SOURCE_DIR}/cmake/plugin/QuillfernSandboxRun.cmake
    ${PROJECT_SOURCE_DIR}/cmake/plugin/QuillfernSandboxLines.cmake
    ${PROJECT_SOURCE_DIR}/cmake/plugin/QuillfernSandboxReport.cmake
    ${PROJECT_SOURCE_DIR}/cmake/plugin/wine-run.sh.in
    ${PROJECT_SOURCE_DIR}/cmake/plugin/wine-fixture.sh.in
    DESTINATION ${QUILLFERN_INSTALL_CMAKEDIR})
install(FILES
    ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    ${PROJECT_SOURCE_DIR}/cmake/clang-mingw-w64-x86_64.cmake
    DESTINATION ${QUILLFERN_INSTALL_CMAKEDIR}/toolchains)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/docs/plugin-authors.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
