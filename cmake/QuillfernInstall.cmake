# cmake --install puts the framework under the prefix as a relocatable package:
#   include/Quillfern/{common,REL,SFSE}/      the headers (consumers keep writing #include "REL/ID.h")
#   lib/libQuillfernCore.a, libQuillfernFramework.a
#   lib/cmake/Quillfern/                      QuillfernConfig.cmake, its version file and targets,
#                                             quillfern_add_plugin and its templates, the third-party set-up,
#                                             toolchains/ (the cross-build toolchain files)
#   share/doc/Quillfern/                      the licence and the plug-in authors' guide
# Programs that come with the package later (the sandbox, versionlib) belong in libexec/Quillfern/.
include(CMakePackageConfigHelpers)

set(QUILLFERN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quillfern)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${QUILLFERN_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
install(TARGETS quillfern_core quillfern_framework EXPORT QuillfernTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT QuillfernTargets NAMESPACE Quillfern:: DESTINATION ${QUILLFERN_INSTALL_CMAKEDIR})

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
    DESTINATION ${QUILLFERN_INSTALL_CMAKEDIR})
install(FILES
    ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    ${PROJECT_SOURCE_DIR}/cmake/clang-mingw-w64-x86_64.cmake
    DESTINATION ${QUILLFERN_INSTALL_CMAKEDIR}/toolchains)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/docs/plugin-authors.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
