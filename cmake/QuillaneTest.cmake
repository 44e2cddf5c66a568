# quillane_add_test(NAME name SOURCES a.cpp... LIBS lib... [TIMEOUT s])
# One Qt Test executable per topic; widget tests run on the offscreen platform.
function(quillane_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    target_compile_definitions(${T_NAME} PRIVATE
        QUILLANE_CORPORA="${QUILLANE_CORPORA}"
        QUILLANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(env "QT_QPA_PLATFORM=offscreen")
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# quillane_add_fuzzer(NAME name SOURCES a.cpp... LIBS lib... CORPUS dir...)
# Built only with QUILLANE_FUZZ (clang); CTest replays each seed folder once. Campaigns
# run with -timeout=2 (README), so a slow input is a finding; the replay's time-out only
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
