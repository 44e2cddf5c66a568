# The Windows build's tests run under Wine in one session (prefix, server and services)
# kept up for the whole run by scripts/wine_session.sh, a CTest fixture:
# quillane_wine_test(TEST...) makes each named test need it.
if(WIN32 AND BUILD_TESTING)
    set(QUILLANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
    foreach(step start stop)
        add_test(NAME wine_session_${step}
                 COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine_session.sh ${step})
        set_tests_properties(wine_session_${step} PROPERTIES TIMEOUT 600
            ENVIRONMENT "QUILLANE_WINEPREFIX=${QUILLANE_WINEPREFIX}")
    endforeach()
    set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session)
    set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session)
endif()
function(quillane_wine_test)
    set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine_session)
endfunction()

# quillane_add_test(NAME name SOURCES a.cpp... LIBS lib... [TIMEOUT s])
# One Qt Test executable per topic; widget tests run on the offscreen platform.
function(quillane_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    target_compile_definitions(${T_NAME} PRIVATE
        QUILLANE_CORPORA="${QUILLANE_CORPORA}"
        QUILLANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(WIN32)
        # Static Qt: the platforms a test may pick are linked in. Under Wine, Qt Test's
        # report goes to a file the runner prints (no console is attached).
        quillane_windows_manifest(${T_NAME})
        qt_import_plugins(${T_NAME} INCLUDE Qt6::QOffscreenIntegrationPlugin
                          Qt6::QMinimalIntegrationPlugin Qt6::QWindowsIntegrationPlugin
                          EXCLUDE_BY_TYPE imageformats)
        add_test(NAME ${T_NAME}
                 COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine_run.sh --qtest
                         $<TARGET_FILE:${T_NAME}>)
    else()
        add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    if(WIN32)
        # Wine passes no QT_* variable to Windows programs, so these run on Qt's Windows
        # platform over Wine's null display driver, headless all the same.
        set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
            ENVIRONMENT "QUILLANE_WINEPREFIX=${QUILLANE_WINEPREFIX}")
        quillane_wine_test(${T_NAME})
    else()
        set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
endfunction()

# quillane_add_fuzzer(NAME name SOURCES a.cpp... LIBS lib... CORPUS dir...)
# Built only with QUILLANE_FUZZ (clang); CTest replays each seed folder once. Campaigns
# run with -timeout=2 (docs/fuzzing.md), so a slow input is a finding; the replay's time-out only
# catches hangs, since sanitizers on a busy machine make a seed many times slower.
function(quillane_add_fuzzer)
    cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;CORPUS" ${ARGN})
    if(NOT QUILLANE_FUZZ)
        return()
    endif()
    add_executable(${F_NAME} ${F_SOURCES})
    add_dependencies(fuzzers ${F_NAME})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set(dirs "")
    foreach(d IN LISTS F_CORPUS)
        if(EXISTS "${d}")
            list(APPEND dirs "${d}")
        endif()
    endforeach()
    add_test(NAME replay_${F_NAME}
             COMMAND ${F_NAME} -runs=0 -rss_limit_mb=1024 -malloc_limit_mb=300 -timeout=60 ${dirs})
    set_tests_properties(replay_${F_NAME} PROPERTIES TIMEOUT 1800 LABELS fuzz)
endfunction()
