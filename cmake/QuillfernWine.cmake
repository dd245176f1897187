# Windows programs cross-built on a Unix host run under Wine: tests through CMAKE_CROSSCOMPILING_EMULATOR, the
# sandbox through the same wrapper. Each build folder gets a private prefix and HOME (Wine's Documents folder).
# Built on Windows itself, they run as they are and the same functions register plain tests.
if(NOT (CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX))
    function(quillfern_wine_test name)
        add_test(NAME ${name} ${ARGN})
        set_tests_properties(${name} PROPERTIES TIMEOUT 120)
    endfunction()
    function(quillfern_wine_fixture)
    endfunction()
    return()
endif()

find_program(QUILLFERN_WINE wine PATHS /usr/bin NO_DEFAULT_PATH)
find_program(QUILLFERN_WINESERVER wineserver PATHS /usr/bin /usr/lib/wine NO_DEFAULT_PATH)
if(NOT QUILLFERN_WINE OR NOT QUILLFERN_WINESERVER)
    message(WARNING "wine not found: Windows programs can be built but not run")
endif()

set(QUILLFERN_WINEPREFIX ${PROJECT_BINARY_DIR}/wine/prefix)
set(QUILLFERN_WINEHOME ${PROJECT_BINARY_DIR}/wine/home)
configure_file(${CMAKE_CURRENT_LIST_DIR}/plugin/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/plugin/wine-fixture.sh.in ${PROJECT_BINARY_DIR}/wine-fixture.sh
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
set(QUILLFERN_WINE_RUN ${PROJECT_BINARY_DIR}/wine-run.sh)

# Registers a test that needs the running wineserver of this build folder.
function(quillfern_wine_test name)
    add_test(NAME ${name} ${ARGN})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120)
endfunction()

function(quillfern_wine_fixture)
    add_test(NAME wine.start COMMAND ${PROJECT_BINARY_DIR}/wine-fixture.sh start)
    add_test(NAME wine.stop COMMAND ${PROJECT_BINARY_DIR}/wine-fixture.sh stop)
    set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
    set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
endfunction()
