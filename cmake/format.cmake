# Formats the C++ sources of src, tests, bench and fuzz with the repo's .clang-format, or checks them.
#   cmake -DSOURCE_ROOT=DIR -DCLANG_FORMAT=PROGRAM -DMODE=fix|check -P cmake/format.cmake
# The files are found when it runs, so a file added since the build folder was made is included.
# check: clang-format --dry-run -Werror, which names every line that would change and fails then.
file(GLOB_RECURSE files LIST_DIRECTORIES false
     ${SOURCE_ROOT}/src/*.cpp ${SOURCE_ROOT}/src/*.h ${SOURCE_ROOT}/tests/*.cpp ${SOURCE_ROOT}/tests/*.h
     ${SOURCE_ROOT}/bench/*.cpp ${SOURCE_ROOT}/bench/*.h ${SOURCE_ROOT}/fuzz/*.cpp ${SOURCE_ROOT}/fuzz/*.h)
list(SORT files)
if(MODE STREQUAL "fix")
  execute_process(COMMAND ${CLANG_FORMAT} -i ${files} RESULT_VARIABLE rc)
else()
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files} RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "clang-format ${MODE}: the files above differ from .clang-format (run: cmake --build BUILD --target format)")
endif()
